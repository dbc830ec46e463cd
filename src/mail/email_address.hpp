#pragma once

#include <string_view>

namespace tovarel {

// True when text is exactly one e-mail address, local-part "@" domain, with nothing around it
// (no display name, no angle brackets, no blanks). Text must be well-formed UTF-8.
//
// Local part: atoms joined by single dots, or a quoted string. An atom holds ASCII letters and
// digits, ! # $ % & ' * + - / = ? ^ _ ` { | } ~ and the "international" characters U+00A0 to
// U+D7FF, U+F900 to U+FDCF and U+FDF0 to U+FFEF. A quoted string holds at least one character:
// printable ASCII, blanks and tabs, international characters, and backslash pairs (\" and \\ and
// so on); never a line break.
//
// Domain: two or more labels joined by single dots. A label starts and ends with a letter, a digit
// or an international character and may hold "-" and "~" inside; the last label starts and ends
// with a letter or an international character, never a digit. Address literals ("[10.0.0.1]")
// are not accepted.
bool IsEmailAddress(std::string_view text);

}  // namespace tovarel
