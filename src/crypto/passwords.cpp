#include "crypto/passwords.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/random.hpp"

namespace tovarel {
namespace {

// bcrypt at cost 10 of a random secret that was thrown away.
constexpr std::string_view kDummyHash =
    "$2b$10$StC3ZlCMU0Vz1mnB2lJJseXGtKjQH0DrvFvoNNC7y5SCp9G2HUEjq";

bool IsBcryptHash(std::string_view hash) {
  return hash.size() == 60 && hash[0] == '$' && hash[1] == '2' &&
         (hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'y') && hash[3] == '$';
}

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  if (password.size() > kBcryptMaxPasswordBytes) {
    return Error("bcrypt: password length exceeds 72 bytes");
  }
  if (password.find('\0') != std::string_view::npos) {
    return Error("bcrypt: password contains a NUL byte");
  }
  auto entropy = RandomBytes(16);
  if (!entropy) return entropy.error();
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", kBcryptCost, entropy->data(), static_cast<int>(entropy->size()),
                       setting, sizeof setting) == nullptr) {
    return Error("bcrypt: cannot make a salt");
  }
  auto data = std::make_unique<crypt_data>();
  const std::string text(password);
  const char* hashed = crypt_r(text.c_str(), setting, data.get());
  if (hashed == nullptr || hashed[0] == '*') return Error("bcrypt: hashing failed");
  std::string result(hashed);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return result;
}

bool CheckPasswordHash(std::string_view password, std::string_view hash) {
  if (password.size() > kBcryptMaxPasswordBytes || !IsBcryptHash(hash) ||
      password.find('\0') != std::string_view::npos) {
    SpendPasswordCheck(password);
    return false;
  }
  auto data = std::make_unique<crypt_data>();
  const std::string text(password);
  const std::string setting(hash);
  const char* hashed = crypt_r(text.c_str(), setting.c_str(), data.get());
  const bool match = hashed != nullptr && hashed[0] != '*' && std::strlen(hashed) == hash.size() &&
                     CRYPTO_memcmp(hashed, hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return match;
}

void SpendPasswordCheck(std::string_view password) {
  // Only the time matters: the text is cut where bcrypt would cut it and stops at a NUL byte.
  const std::string text(password.substr(0, std::min(password.size(), kBcryptMaxPasswordBytes)));
  auto data = std::make_unique<crypt_data>();
  (void)crypt_r(text.c_str(), std::string(kDummyHash).c_str(), data.get());
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
}

}  // namespace tovarel
