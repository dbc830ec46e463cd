#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovarel::http {

// Decodes %XX escapes; with plus_is_space, "+" becomes " " (form encoding). A "%" not followed by
// two hexadecimal digits makes the whole text invalid.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space);

}  // namespace tovarel::http
