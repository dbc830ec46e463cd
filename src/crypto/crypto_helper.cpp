#include "crypto/crypto_helper.hpp"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "base/base64.hpp"
#include "base/random.hpp"

namespace tovarel {
namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* Bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

Result<const EVP_CIPHER*> GcmCipherForKey(std::string_view key) {
  switch (key.size()) {
    case 16:
      return EVP_aes_128_gcm();
    case 24:
      return EVP_aes_192_gcm();
    case 32:
      return EVP_aes_256_gcm();
    default:
      return Error("invalid key size: " + std::to_string(key.size()) +
                   " bytes (AES needs 16, 24 or 32)");
  }
}

Error CipherFailure(std::string_view step) {
  return Error("AES-GCM " + std::string(step) + " failed");
}

// A GCM context for key and nonce; encrypting selects sealing, otherwise opening.
Result<CipherContext> StartGcm(const EVP_CIPHER* cipher, std::string_view key,
                               std::string_view nonce, bool encrypting) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return CipherFailure("set-up");
  const int enc = encrypting ? 1 : 0;
  if (EVP_CipherInit_ex(context.get(), cipher, nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, Bytes(key), Bytes(nonce), enc) != 1) {
    return CipherFailure("set-up");
  }
  return context;
}

// "-" and "_" back to "+" and "/", then padding up to a multiple of 4.
std::string StandardBase64Form(std::string_view token) {
  std::string text(token);
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text += '=';
  return text;
}

}  // namespace

Result<std::string> SealToken(std::string_view key, std::string_view text) {
  Result<const EVP_CIPHER*> cipher = GcmCipherForKey(key);
  if (!cipher) return cipher.error();
  if (text.size() > static_cast<std::size_t>(INT_MAX - 64)) return Error("text too long to seal");
  Result<std::string> nonce = RandomBytes(kTokenNonceSize);
  if (!nonce) return nonce.error();
  Result<CipherContext> context = StartGcm(*cipher, key, *nonce, true);
  if (!context) return context.error();

  std::string sealed = *nonce;
  sealed.resize(kTokenNonceSize + text.size() + kTokenTagSize);
  unsigned char* out = Bytes(sealed) + kTokenNonceSize;
  int written = 0;
  if (!text.empty() && EVP_EncryptUpdate(context->get(), out, &written, Bytes(text),
                                         static_cast<int>(text.size())) != 1) {
    return CipherFailure("encryption");
  }
  int final_written = 0;
  if (EVP_EncryptFinal_ex(context->get(), out + written, &final_written) != 1 ||
      static_cast<std::size_t>(written + final_written) != text.size() ||
      EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTokenTagSize),
                          out + text.size()) != 1) {
    return CipherFailure("encryption");
  }
  return Base64UrlEncode(sealed);
}

Result<std::string> OpenToken(std::string_view key, std::string_view token) {
  Result<std::string> sealed = Base64Decode(StandardBase64Form(token));
  if (!sealed) return sealed.error();
  Result<const EVP_CIPHER*> cipher = GcmCipherForKey(key);
  if (!cipher) return cipher.error();
  if (sealed->size() < kTokenNonceSize) return Error("token too short");
  if (sealed->size() < kTokenNonceSize + kTokenTagSize || sealed->size() > INT_MAX) {
    return Error("message authentication failed");
  }

  const std::string_view all(*sealed);
  const std::string_view nonce = all.substr(0, kTokenNonceSize);
  const std::string_view ciphertext =
      all.substr(kTokenNonceSize, all.size() - kTokenNonceSize - kTokenTagSize);
  std::string tag(all.substr(all.size() - kTokenTagSize));
  Result<CipherContext> context = StartGcm(*cipher, key, nonce, false);
  if (!context) return context.error();

  std::string text(ciphertext.size(), '\0');
  int written = 0;
  if (!ciphertext.empty() &&
      EVP_DecryptUpdate(context->get(), Bytes(text), &written, Bytes(ciphertext),
                        static_cast<int>(ciphertext.size())) != 1) {
    return Error("message authentication failed");
  }
  int final_written = 0;
  if (EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTokenTagSize),
                          tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context->get(), Bytes(text) + written, &final_written) != 1) {
    return Error("message authentication failed");
  }
  text.resize(static_cast<std::size_t>(written + final_written));
  return text;
}

Result<std::string> EncryptAES(Settings& settings, std::string_view text) {
  Result<Config> config = settings.Load();
  if (!config) return config.error();
  return SealToken(config->AES_KEY, text);
}

Result<std::string> DecryptAES(Settings& settings, std::string_view token) {
  Result<Config> config = settings.Load();
  if (!config) return config.error();
  return OpenToken(config->AES_KEY, token);
}

}  // namespace tovarel
