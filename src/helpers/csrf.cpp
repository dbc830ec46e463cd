#include "helpers/csrf.hpp"

#include "helpers/base64.hpp"
#include "helpers/random.hpp"

namespace tovarel {

// Encodes 32 random bytes as URL-safe text; a failure to get them is passed on.
Result<std::string> GenerateCSRFToken() {
  auto bytes = RandomBytes(32);
  if (!bytes) return bytes.error();
  return Base64UrlEncode(*bytes);
}

}  // namespace tovarel
