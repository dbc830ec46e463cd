#pragma once

#include <string>

#include "base/error.hpp"

namespace tovarel {

// A fresh CSRF token: 32 random bytes in URL-safe base64 without padding (43 characters).
Result<std::string> GenerateCSRFToken();

}  // namespace tovarel
