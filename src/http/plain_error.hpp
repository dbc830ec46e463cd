#pragma once

#include <string_view>

#include "http/response_writer.hpp"

namespace tovarel::http {

// The server's plain-text error reply: the status, "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", and the message followed by a line feed.
void PlainError(ResponseWriter& w, std::string_view message, int status);

// 405 with "Allow: <allow>" and the message as a plain-text error reply.
void MethodNotAllowed(ResponseWriter& w, std::string_view allow,
                      std::string_view message = "Method Not Allowed");

// A redirect with the given status (303 unless a caller says otherwise).
void Redirect(ResponseWriter& w, std::string_view location, int status = 303);

}  // namespace tovarel::http
