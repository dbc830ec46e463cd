/*
 * Tests the sealing of short texts into URL-safe tokens with AES-GCM and the opening of those
 * tokens. EncryptAES and DecryptAES take the key from a Settings object, while SealToken and
 * OpenToken take it directly, which lets a test prepare a token without a settings file. A token
 * is the base64 form of nonce, ciphertext and tag, in that order. The known-answer tests at the
 * end check this layout against a token made elsewhere and against direct OpenSSL calls, since a
 * round trip alone would not notice a change made on both sides.
 */
#include "crypto/crypto_helper.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "support/temp_dir.hpp"

namespace tovarel {
namespace {

// 32 characters, used as raw bytes, so this key selects AES-256.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kUserId = "6f1c2a7e-9b3d-4c5e-8f70-123456789abc";

// A settings file with the given AES_KEY in a fresh directory.
class TokenTest : public testing::Test {
 protected:
  void SetUp() override {
    // A value in the environment beats the one in the file, so a leftover AES_KEY would silently
    // replace the key each test writes.
    ASSERT_EQ(getenv("AES_KEY"), nullptr) << "these tests need AES_KEY unset in the environment";
  }

  // Each call gives a new Settings, since a key once loaded sticks.
  std::unique_ptr<Settings> SettingsWithKey(std::string_view key) {
    // The counter gives each file its own name, so a later call does not overwrite the file of an
    // earlier Settings.
    const auto path = dir_ / ("env" + std::to_string(++files_));
    std::ofstream(path) << "AES_KEY='" << key << "'\n";
    return std::make_unique<Settings>(path);
  }

  // Must stay declared before dir_, whose initializer reads temp_.path(); members are initialized
  // in declaration order.
  test::TempDir temp_;
  std::filesystem::path dir_ = temp_.path();
  int files_ = 0;
};

// Padding is refused too, since "=" is not in the accepted set.
bool OnlyUrlSafe(std::string_view token) {
  for (const char c : token) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

TEST_F(TokenTest, SealsAndOpensTheTextsInUse) {
  auto settings = SettingsWithKey(kKey);
  // The lengths follow from 12 bytes of nonce, the text and 16 bytes of tag, in base64 without
  // padding: 36 characters of user id make 64 bytes and so 86 characters, and an empty text makes
  // 28 bytes and 38 characters. A length of 0 means the row checks only the round trip.
  for (const auto& [text, token_length] :
       std::vector<std::pair<std::string, std::size_t>>{{std::string(kUserId), 86},
                                                        {"2024-05-01T10:24:00+02:00", 71},
                                                        {"2024-05-01T10:24:00Z", 64},
                                                        {"", 38},
                                                        {"ünïcödé \n\t", 0},
                                                        {std::string("\0\xff", 2), 0}}) {
    Result<std::string> token = EncryptAES(*settings, text);
    ASSERT_TRUE(token.ok()) << token.error().message();
    EXPECT_TRUE(OnlyUrlSafe(*token)) << *token;
    if (token_length != 0) {
      EXPECT_EQ(token->size(), token_length) << text;
    }
    Result<std::string> opened = DecryptAES(*settings, *token);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    EXPECT_EQ(*opened, text);
  }
}

TEST_F(TokenTest, EachSealUsesAFreshNonce) {
  auto settings = SettingsWithKey(kKey);
  Result<std::string> first = EncryptAES(*settings, kUserId);
  Result<std::string> second = EncryptAES(*settings, kUserId);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  // 16 base64 characters hold exactly the 12 nonce bytes, so this compares the nonces and nothing
  // else.
  EXPECT_NE(first->substr(0, 16), second->substr(0, 16));  // the nonce leads
  EXPECT_EQ(*DecryptAES(*settings, *first), kUserId);
  EXPECT_EQ(*DecryptAES(*settings, *second), kUserId);
}

TEST_F(TokenTest, KeyLengthSelectsTheCipherOrFails) {
  // Sealed under a good key, so that when it fails to open below, the key size is the only
  // possible cause.
  Result<std::string> valid_token = SealToken(kKey, kUserId);
  ASSERT_TRUE(valid_token.ok());
  // 16, 24 and 32 bytes select AES-128, AES-192 and AES-256. The failing lengths include the empty
  // key and both neighbours of 32.
  for (const auto& [length, works] : std::vector<std::pair<std::size_t, bool>>{
           {16, true}, {24, true}, {32, true}, {0, false}, {15, false}, {31, false}, {33, false}}) {
    auto settings = SettingsWithKey(std::string(length, 'k'));
    Result<std::string> token = EncryptAES(*settings, kUserId);
    ASSERT_EQ(token.ok(), works) << length;
    if (works) {
      EXPECT_EQ(*DecryptAES(*settings, *token), kUserId);
    } else {
      EXPECT_NE(token.error().message().find("invalid key size"), std::string::npos);
      Result<std::string> opened = DecryptAES(*settings, *valid_token);
      ASSERT_FALSE(opened.ok());
      EXPECT_NE(opened.error().message().find("invalid key size"), std::string::npos);
    }
  }
}

TEST_F(TokenTest, ATokenOpensOnlyUnderItsKey) {
  Result<std::string> token = EncryptAES(*SettingsWithKey(kKey), kUserId);
  ASSERT_TRUE(token.ok());
  // Both keys are 32 bytes long, so the size check passes and the tag has to catch the wrong key.
  Result<std::string> opened =
      DecryptAES(*SettingsWithKey("fedcba9876543210fedcba9876543210"), *token);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "message authentication failed");
}

TEST_F(TokenTest, AnyAlteredCharacterButTheLastFailsToOpen) {
  Result<std::string> token = SealToken(kKey, kUserId);
  ASSERT_TRUE(token.ok());
  // The last character of an 86-character token carries bits that decoding drops.
  for (std::size_t i = 0; i + 1 < token->size(); ++i) {
    std::string altered = *token;
    // The replacement stays within the alphabet, so the altered token still decodes and must be
    // refused by authentication.
    altered[i] = altered[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(OpenToken(kKey, altered).ok()) << "position " << i;
  }
}

// Removing one character from 86 leaves 85, which is 1 more than a multiple of 4. No base64 text
// has that length, so the token fails wherever the gap is.
TEST_F(TokenTest, ARemovedCharacterFailsToOpen) {
  Result<std::string> token = SealToken(kKey, kUserId);
  ASSERT_TRUE(token.ok());
  for (const std::size_t position : {std::size_t{0}, std::size_t{40}, token->size() - 1}) {
    std::string shorter = *token;
    shorter.erase(position, 1);
    EXPECT_FALSE(OpenToken(kKey, shorter).ok()) << "position " << position;
  }
}

// The 20-character text gives a 64-character token, and the loop covers all its proper prefixes,
// from the empty one to the one lacking a single character. Depending on the length, decoding, the
// size check or authentication refuses it.
TEST_F(TokenTest, TruncatedTokensFailAtEveryLength) {
  Result<std::string> token = SealToken(kKey, "2024-05-01T10:24:00Z");
  ASSERT_TRUE(token.ok());
  for (std::size_t length = 0; length < token->size(); ++length) {
    EXPECT_FALSE(OpenToken(kKey, token->substr(0, length)).ok()) << length;
  }
}

// Pins the order of the checks by their error texts: base64, key size, minimum length,
// authentication. "AAAA" under the bad key is wrong in two ways, and the key error must win. The
// minimum length is only that of the nonce: 9 bytes are too short, but 12 bytes pass on to
// authentication and fail there.
TEST_F(TokenTest, ChecksComeInOrder) {
  constexpr std::string_view kBadKey = "short";
  struct Case {
    std::string token;
    std::string_view key;
    std::string error;  // a part of the error text
  };
  for (const Case& c : std::vector<Case>{
           {"abcde", kKey, "base64"},     // length % 4 == 1 cannot be padded
           {"abcde", kBadKey, "base64"},  // decoding comes before the key check
           {"ab!d", kKey, "base64"},      // outside both alphabets
           {"AAAA", kBadKey, "invalid key size"},
           {"AAAA", kKey, "too short"},  // 3 bytes
           {"", kKey, "too short"},
           {std::string(12, 'A'), kKey, "too short"},              // 9 bytes
           {std::string(16, 'A'), kKey, "authentication failed"},  // 12 bytes: nonce, no tag
           {std::string(36, 'A'), kKey, "authentication failed"},  // 27 bytes: tag cut short
       }) {
    Result<std::string> opened = OpenToken(c.key, c.token);
    ASSERT_FALSE(opened.ok()) << c.token;
    EXPECT_NE(opened.error().message().find(c.error), std::string::npos)
        << c.token << ": " << opened.error().message();
  }
}

TEST_F(TokenTest, StandardAlphabetWithPaddingAlsoOpens) {
  // Seal until the token uses "-" or "_", so the standard form really differs.
  std::string token;
  // The empty start value contains neither character, so the loop seals at least once. The limit
  // of 200 keeps it from running forever if neither ever turns up, and the assertion after it
  // reports that case.
  for (int tries = 0; tries < 200 && token.find_first_of("-_") == std::string::npos; ++tries) {
    token = *SealToken(kKey, kUserId);
  }
  ASSERT_NE(token.find_first_of("-_"), std::string::npos);
  std::string standard = token;
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  standard += "==";  // 86 characters pad to 88
  // Confirms that the rewritten text is what the standard encoder itself would produce, before it
  // is used as input.
  EXPECT_EQ(standard, Base64Encode(*Base64Decode(standard)));
  Result<std::string> opened = OpenToken(kKey, standard);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(*opened, kUserId);
}

TEST_F(TokenTest, MissingSettingsFileFailsEvenWithTheKeyInTheEnvironment) {
  Result<std::string> token = SealToken(kKey, kUserId);
  ASSERT_TRUE(token.ok());
  // The variable holds a valid key, so the failures below can come only from the missing file.
  setenv("AES_KEY", std::string(kKey).c_str(), 1);
  Settings settings(dir_ / "no-such-file");
  Result<std::string> sealed = EncryptAES(settings, kUserId);
  Result<std::string> opened = DecryptAES(settings, *token);
  // Cleared before the first ASSERT, which returns from the test on failure and would otherwise
  // leave the key set for the tests that follow.
  unsetenv("AES_KEY");
  ASSERT_FALSE(sealed.ok());
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(sealed.error().message().find("no-such-file"), std::string::npos);
  EXPECT_NE(opened.error().message().find("no-such-file"), std::string::npos);
}

TEST_F(TokenTest, KeyInTheEnvironmentBeatsTheFile) {
  constexpr std::string_view kEnvKey = "ENVIRONMENT-KEY-0123456789abcdef";
  auto settings = SettingsWithKey(kKey);
  // Set after the Settings object was built and still expected to win, so the environment is
  // consulted when the key is first needed, not at construction.
  setenv("AES_KEY", std::string(kEnvKey).c_str(), 1);
  Result<std::string> token = EncryptAES(*settings, kUserId);
  unsetenv("AES_KEY");
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_TRUE(OpenToken(kEnvKey, *token).ok());
  EXPECT_FALSE(OpenToken(kKey, *token).ok());
}

// --- Known answers: the layout of a token, checked against code that is not ours ------------

// Made once with Python's cryptography package (AESGCM) under the key below, the nonce
// 00 01 02 .. 0b and no additional data, then written as nonce | ciphertext | tag in URL-safe
// base64 without padding.
constexpr std::string_view kKnownKey = "0123456789abcdefghijklmnopqrstuv";
constexpr std::string_view kKnownText = "6f1c2a9e-3b7d-4c1e-9a2f-5d8b7e0c4a13";
constexpr std::string_view kKnownToken =
    "AAECAwQFBgcICQoL_vUTX5knGozggsfJ15Kf2ns2GkRF6OmbPdRKb_iUqz2-O_-oQl36Tjc9ko6_xphOWQlDrw";

// Guards tokens already handed out: a change to the nonce position, the tag length or the
// additional data would still pass the round trips but fail here.
TEST(TokenKnownAnswerTest, OpensATokenSealedByAnotherImplementation) {
  const auto opened = OpenToken(kKnownKey, kKnownToken);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(*opened, kKnownText);
}

// The bytes of a URL-safe base64 text without padding, decoded by OpenSSL itself.
std::string DecodeUrlSafe(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return {};
  bytes.resize(static_cast<std::size_t>(length) - std::count(text.begin(), text.end(), '='));
  return bytes;
}

TEST(TokenKnownAnswerTest, OurTokenOpensWithPlainEvpCallsNonceFirstTagLast) {
  const auto sealed = SealToken(kKnownKey, kKnownText);
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  const std::string bytes = DecodeUrlSafe(*sealed);
  // Also protects the substr calls below, which need all three parts to be present.
  ASSERT_EQ(bytes.size(), 12 + kKnownText.size() + 16);
  const std::string nonce = bytes.substr(0, 12);
  const std::string ciphertext = bytes.substr(12, kKnownText.size());
  std::string tag = bytes.substr(bytes.size() - 16);

  // Owned by a unique_ptr because a failed ASSERT leaves the function early and the context must
  // still be freed.
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
      EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const auto* key = reinterpret_cast<const unsigned char*>(kKnownKey.data());
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  // No call sets the nonce length, because 12 bytes is the GCM default.
  ASSERT_EQ(EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, iv), 1);
  std::string text(ciphertext.size(), '\0');
  int written = 0;
  ASSERT_EQ(EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(text.data()),
                              &written, reinterpret_cast<const unsigned char*>(ciphertext.data()),
                              static_cast<int>(ciphertext.size())),
            1);
  // The expected tag has to be set before the final call, which compares it. The control call
  // takes a non-const pointer, so tag is not const.
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()), 1);
  int final_written = 0;
  // GCM has no leftover block to write, so the output may be null. Until this call succeeds, the
  // decrypted text is not authenticated.
  EXPECT_EQ(EVP_DecryptFinal_ex(context.get(), nullptr, &final_written), 1) << "tag must verify";
  EXPECT_EQ(text, kKnownText);
}

}  // namespace
}  // namespace tovarel
