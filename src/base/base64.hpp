#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovarel {

// Standard base64 (RFC 4648, "+" and "/", padded).
std::string Base64Encode(std::string_view bytes);
// Strict standard padded base64: the length must be a multiple of 4 and padding well placed.
Result<std::string> Base64Decode(std::string_view text);

// URL-safe base64 without padding ("-" and "_"), as used in tokens and cookies.
std::string Base64UrlEncode(std::string_view bytes);

}  // namespace tovarel
