#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovarel::http {

// A header value of the shape `type; name=value; name="quoted value"`, as in Content-Type and
// Content-Disposition.
struct MediaType {
  std::string value;                                       // lower case, e.g. "multipart/form-data"
  std::map<std::string, std::string, std::less<>> params;  // names lower case, values unquoted
};

// Parses such a header value; nullopt for a malformed one (a parameter without "=", an
// unterminated quoted text, a repeated parameter name).
std::optional<MediaType> ParseMediaType(std::string_view header);

// The value before the first ";", trimmed and in lower case: what content types compare by.
std::string BareMediaType(std::string_view header);

}  // namespace tovarel::http
