#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovarel {

inline constexpr int kBcryptCost = 10;
inline constexpr std::size_t kBcryptMaxPasswordBytes = 72;

// bcrypt ("$2b$", cost 10) of the password's bytes. A password over 72 bytes is refused.
Result<std::string> HashPassword(std::string_view password);

// True exactly when the password matches the bcrypt hash ("$2a$", "$2b$" or "$2y$"). A malformed
// hash, or a password over 72 bytes, never matches. Every call runs one bcrypt comparison, whatever
// the outcome, so the time taken tells nothing about why it failed.
bool CheckPasswordHash(std::string_view password, std::string_view hash);

// One bcrypt comparison at cost 10 against a fixed hash that no password matches: spends the time
// of a wrong password where there is no stored hash to compare with (an unknown user name).
void SpendPasswordCheck(std::string_view password);

}  // namespace tovarel
