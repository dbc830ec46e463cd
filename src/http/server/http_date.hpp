#pragma once

#include <chrono>
#include <string>

namespace tovarel::http {

// The HTTP date form of a time, e.g. "Sun, 06 Nov 1994 08:49:37 GMT", independent of the locale.
std::string FormatHttpDate(std::chrono::system_clock::time_point time);

}  // namespace tovarel::http
