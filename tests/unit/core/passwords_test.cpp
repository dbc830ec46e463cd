#include "crypto/passwords.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovarel {
namespace {

constexpr const char* kPassword = "correct horse 1";
// 36 "P" and 36 "q": exactly the 72 bytes bcrypt reads.
const std::string k72Bytes = std::string(36, 'P') + std::string(36, 'q');

// Known answers made once with other bcrypt implementations: Python's bcrypt ("$2a$", "$2b$")
// and Apache's htpasswd ("$2y$"), all at cost 10.
struct KnownHash {
  std::string password;
  std::string hash;
};
const std::vector<KnownHash> kKnownHashes = {
    {kPassword, "$2a$10$z8bM6pXIuzsrROPEiSl09O4rWbf5uk95d/jSY45AgSZdnCh2hAfRO"},
    {kPassword, "$2b$10$9WvQqW/ghGnErI.H/avnguNguhTc462invSe7QnDD5Mg39DHpC/5K"},
    {kPassword, "$2y$10$SKbqXM8HvFMCOw7QY8iH7uQ0KBIDAxFo2pYpiJRcP3t.vptLjpW5C"},
    {k72Bytes, "$2b$10$NLZr1/CHQJBaq8nPppbpMukDYVzgW0aSUePVN3YFqPkiqsegZfIum"},
};

TEST(PasswordsTest, HashesMadeElsewhereMatchTheirPasswordOnly) {
  for (const auto& known : kKnownHashes) {
    EXPECT_TRUE(CheckPasswordHash(known.password, known.hash)) << known.hash;
    std::string other = known.password;
    other.back() = other.back() == 'x' ? 'y' : 'x';
    EXPECT_FALSE(CheckPasswordHash(other, known.hash)) << known.hash;
    EXPECT_FALSE(CheckPasswordHash(known.password.substr(1), known.hash)) << known.hash;
  }
}

// bcrypt reads 72 bytes; a longer password is refused rather than cut, so that two passwords
// differing after byte 72 never pass for one another.
TEST(PasswordsTest, SeventyTwoBytesAreTheLimit) {
  const std::string& known_72 = kKnownHashes.back().hash;
  EXPECT_TRUE(CheckPasswordHash(k72Bytes, known_72));
  EXPECT_FALSE(CheckPasswordHash(k72Bytes + "x", known_72));
  EXPECT_TRUE(HashPassword(k72Bytes).ok());
  const auto too_long = HashPassword(k72Bytes + "x");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message(), "bcrypt: password length exceeds 72 bytes");
}

TEST(PasswordsTest, NewHashesAreBcryptAtCostTenWithAFreshSalt) {
  const auto first = HashPassword(kPassword);
  const auto second = HashPassword(kPassword);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->substr(0, 7), "$2b$10$");
  EXPECT_EQ(first->size(), 60u);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(CheckPasswordHash(kPassword, *first));
  EXPECT_FALSE(CheckPasswordHash("correct horse 2", *first));
}

TEST(PasswordsTest, MalformedHashesNeverMatch) {
  const std::string good = kKnownHashes[1].hash;
  for (const std::string& hash :
       {std::string(), std::string("plain text"), good.substr(0, 59), good + "x",
        "$2x" + good.substr(3), "$1$" + good.substr(3), std::string("*0")}) {
    EXPECT_FALSE(CheckPasswordHash(kPassword, hash)) << hash;
  }
  EXPECT_FALSE(CheckPasswordHash(std::string("correct\0horse 1", 15), good));
}

}  // namespace
}  // namespace tovarel
