#pragma once

#include <cstddef>

namespace tovarel {

// The longest (and shortest) texts the account fields accept, counted in characters (Unicode code
// points), not bytes. The validator and create-user apply them; the database columns are sized
// for them.
inline constexpr std::size_t kMinPasswordChars = 8;
inline constexpr std::size_t kMaxPasswordChars = 12;
inline constexpr std::size_t kMaxRoleChars = 10;
inline constexpr std::size_t kMaxNameChars = 100;  // FirstName and LastName each
inline constexpr std::size_t kMaxStatusChars = 20;
// The longest address the mail standards allow (64 + "@" + 255); the validator's e-mail rule sets
// no length of its own, so a longer one is refused by the database.
inline constexpr std::size_t kMaxEmailChars = 320;

}  // namespace tovarel
