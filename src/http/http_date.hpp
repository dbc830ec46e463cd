#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovarel::http {

using HttpTime = std::chrono::sys_seconds;

// "Sun, 06 Nov 1994 08:49:37 GMT": the date format of HTTP headers, always in GMT.
std::string FormatHttpDate(HttpTime time);

// Reads the preferred format above and the two obsolete ones that HTTP still asks recipients to
// accept ("Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994"). Anything else, or a
// date that does not exist, gives nothing.
std::optional<HttpTime> ParseHttpDate(std::string_view text);

}  // namespace tovarel::http
