#include "crypto/password_rule.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovarel {
namespace {

TEST(PasswordRuleTest, SaysWhatAPasswordLacks) {
  struct Case {
    std::string password;
    const char* shortfall;  // nullptr: the password meets the rule
  };
  const Case cases[] = {
      {"Abcdef1!", nullptr},
      {"Abcdefghijklmnopqrstuvwxyz 0123456789 &", nullptr},  // no upper limit
      {"abc", "at least 8 characters, an upper-case letter, a digit and one of ! @ # $ % ^ & *"},
      {"",
       "at least 8 characters, an upper-case letter, a lower-case letter, a digit and one of "
       "! @ # $ % ^ & *"},
      {"Abcdefg1", "one of ! @ # $ % ^ & *"},
      {"Abcdef1-", "one of ! @ # $ % ^ & *"},  // only the eight symbols count
      {"Abcdef1\\", "one of ! @ # $ % ^ & *"},
      {"abcdefg1!", "an upper-case letter"},
      {"ABCDEFG1!", "a lower-case letter"},
      {"Abcdefgh!", "a digit"},
      {"Ab1!", "at least 8 characters"},
      {"Ab1!ééé", "at least 8 characters"},  // 7 characters in 10 bytes
      {"Ab1!éééé", nullptr},                 // 8 characters
      {"ÄBCDEFG1!", "a lower-case letter"},  // letters beyond ASCII count for no kind
  };
  for (const Case& c : cases) {
    const auto shortfall = PasswordRuleShortfall(c.password);
    if (c.shortfall == nullptr) {
      EXPECT_FALSE(shortfall.has_value()) << c.password << ": " << shortfall.value_or("");
    } else {
      EXPECT_EQ(shortfall.value_or("(meets the rule)"), c.shortfall) << c.password;
    }
  }
}

}  // namespace
}  // namespace tovarel
