/*
 * Fills a string with bytes from OpenSSL's random generator and turns a failure into an Error that
 * carries OpenSSL's own reason text.
 */
#include "base/random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace tovarel {

Result<std::string> RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (count == 0) return bytes;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return Error(std::string("random source failed: ") + reason);
  }
  return bytes;
}

}  // namespace tovarel
