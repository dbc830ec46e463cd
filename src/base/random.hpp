#pragma once

#include <cstddef>
#include <string>

#include "base/error.hpp"

namespace tovarel {

// Exactly count bytes from the cryptographically secure random source, or the source's error.
Result<std::string> RandomBytes(std::size_t count);

}  // namespace tovarel
