#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/config.hpp"

namespace tovarel {

// Link tokens. A token is a text sealed with AES-GCM (no additional data) as
//   12-byte random nonce | ciphertext | 16-byte tag
// written in URL-safe base64 without padding: only letters, digits, "-" and "_".
// The key is the AES_KEY setting taken byte for byte: 16, 24 or 32 bytes select AES-128, -192
// or -256; any other length fails every seal and open.
inline constexpr std::size_t kTokenNonceSize = 12;
inline constexpr std::size_t kTokenTagSize = 16;

// Reload the settings (a missing or malformed .env fails) and seal or open under AES_KEY.
Result<std::string> EncryptAES(Settings& settings, std::string_view text);
Result<std::string> DecryptAES(Settings& settings, std::string_view token);

// The same under a key given directly.
Result<std::string> SealToken(std::string_view key, std::string_view text);
// Checks in this order: base64 (the standard alphabet and padding are accepted too), key size,
// length below the nonce, authentication.
Result<std::string> OpenToken(std::string_view key, std::string_view token);

}  // namespace tovarel
