/*
 * Parses the whole text as a base-ten number and reports every failure as one error that quotes
 * the text and the bounds.
 */
#include "config/number_setting.hpp"

#include <charconv>

namespace tovarel {

Result<long long> NumberSetting(std::string_view key, const std::string& text, long long min,
                                long long max) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // For "12x" value is 12, but end stops at the x, so the text is refused.
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return Error(std::string(key) + " must be a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max) + ", not \"" + text + "\"");
  }
  return value;
}

}  // namespace tovarel
