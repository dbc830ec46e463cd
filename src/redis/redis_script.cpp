#include "redis/redis_script.hpp"

#include <openssl/evp.h>

#include <array>
#include <utility>

#include "base/hex.hpp"

namespace tovarel::redis {

RedisScript::RedisScript(std::string source) : source_(std::move(source)) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // SHA-1 cannot fail on a string in memory; an empty name only makes EVALSHA miss and EVAL run.
  if (EVP_Digest(source_.data(), source_.size(), digest.data(), &length, EVP_sha1(), nullptr) ==
      1) {
    sha1_ = HexEncode(std::string(reinterpret_cast<const char*>(digest.data()), length));
  }
}

}  // namespace tovarel::redis
