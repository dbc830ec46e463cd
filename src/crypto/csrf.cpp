#include "crypto/csrf.hpp"

#include "base/base64.hpp"
#include "base/random.hpp"

namespace tovarel {

Result<std::string> GenerateCSRFToken() {
  auto bytes = RandomBytes(32);
  if (!bytes) return bytes.error();
  return Base64UrlEncode(*bytes);
}

}  // namespace tovarel
