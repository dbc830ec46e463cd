#pragma once

#include <string>
#include <string_view>

namespace tovarel::http {

// Percent-encodes a decoded URL path for use in a Location header or a link: "/" and the other
// characters a path may carry as they are, everything else (space, "?", "#", "%", "\", control
// and non-ASCII bytes) as %XX.
std::string EscapePath(std::string_view path);

// Percent-encodes one path element (a file name): only letters, digits and "-._~" stay as they
// are, so the result is safe as a relative link and can never be read as a scheme or a query.
std::string EscapePathSegment(std::string_view segment);

}  // namespace tovarel::http
