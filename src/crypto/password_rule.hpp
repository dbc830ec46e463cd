#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovarel {

// The rule every password chosen by its owner meets: at least 8 characters (code points) with an
// upper-case ASCII letter, a lower-case one, a digit and one of the symbols ! @ # $ % ^ & *.
// Other characters are allowed and count for none of the four kinds. There is no upper limit here:
// bcrypt's 72 bytes (HashPassword) is the one limit on length.
inline constexpr std::size_t kPasswordMinChars = 8;
inline constexpr std::string_view kPasswordSymbols = "!@#$%^&*";

// Which of the four kinds of character a password holds.
struct PasswordKinds {
  bool upper = false;
  bool lower = false;
  bool digit = false;
  bool symbol = false;
  bool all() const { return upper && lower && digit && symbol; }
};
PasswordKinds PasswordKindsIn(std::string_view password);

// What the password lacks, as the end of a sentence ("at least 8 characters, a digit and one of
// ! @ # $ % ^ & *"); nothing when it meets the rule.
std::optional<std::string> PasswordRuleShortfall(std::string_view password);

}  // namespace tovarel
