#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovarel {

// A whole number in [min, max] from the text of the setting key, or the error naming the key.
Result<long long> NumberSetting(std::string_view key, const std::string& text, long long min,
                                long long max);

}  // namespace tovarel
