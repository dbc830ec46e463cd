#pragma once

#include <string>

namespace tovarel {

// The text of "tovarel --help": the commands and the settings.
std::string UsageText();

}  // namespace tovarel
