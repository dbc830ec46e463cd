#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovarel {

// Appends text as a JSON string, quotes included. Inside it "<", ">" and "&" are written as
// \u003c, \u003e and \u0026, so that the text is safe to embed in HTML; the other control
// characters as their short escapes or \u00XX. Other bytes are copied as they are.
void AppendJsonString(std::string& out, std::string_view text);

// Appends the shortest text that reads back as the same number (12.5, 100, 1e+21); JSON has no
// infinities or NaN, so a double that is not finite is written as null.
void AppendJsonNumber(std::string& out, double number);
void AppendJsonNumber(std::string& out, std::int64_t number);
void AppendJsonNumber(std::string& out, std::uint64_t number);

}  // namespace tovarel
