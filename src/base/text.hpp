#pragma once

#include <string_view>
#include <vector>

namespace tovarel {

// True for the blanks of header and settings syntax: space and horizontal tab.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// text without the blanks at either end.
std::string_view TrimBlanks(std::string_view text);

// The elements of a comma-separated list, each trimmed of blanks. Empty ones are left out unless
// asked for: " a, ,b ," gives {"a", "b"}, or {"a", "", "b", ""} with kKeep.
enum class EmptyElements { kDrop, kKeep };
std::vector<std::string_view> CommaList(std::string_view text,
                                        EmptyElements empty = EmptyElements::kDrop);

// True when one element of the comma-separated list equals token, letter case ignored.
bool CommaListHas(std::string_view list, std::string_view token);

// ASCII letters compared without regard to case; other bytes compared as they are.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace tovarel
