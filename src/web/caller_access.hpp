#pragma once

#include <string_view>

#include "http/request.hpp"

namespace tovarel {

// True when the request carries "Authorization: Bearer <token>" with the expected token, compared
// in constant time; false for an empty expected token.
bool HasBearerToken(const http::Request& r, std::string_view token);

// True for a caller on this machine that speaks for itself: a loopback peer address, and none of
// the headers by which a front server on loopback says it forwards someone else's request
// (X-Forwarded-For, Forwarded, X-Real-IP).
bool DirectlyFromLoopback(const http::Request& r);

// The rule of the machine-to-machine endpoints: with a token set, the caller must present it as a
// bearer token; with none, only a direct loopback caller is let in.
bool TokenOrLoopbackAllows(const http::Request& r, std::string_view token);

}  // namespace tovarel
