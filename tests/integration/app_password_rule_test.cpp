// The password rule at the password submission of the activation and reset links, through the
// assembled App: a password that every earlier check lets through but that lacks a kind of
// character is refused with what it lacks; every earlier refusal keeps its own text.
#include <gtest/gtest.h>

#include <string>

#include "crypto/crypto_helper.hpp"
#include "crypto/passwords.hpp"
#include "repositories/user_db.hpp"
#include "support/app_fixture.hpp"
#include "support/browser.hpp"

namespace tovarel {
namespace {

using test::Account;
using test::Browser;
using test::FormBody;
using test::Response;
using test::TestApp;

TEST(AppPasswordRuleTest, TheSubmissionNamesWhatAPasswordLacksAfterItsOwnChecks) {
  TestApp app;
  const User ada = app.CreateAccount(
      Account{.email = "ada@example.com", .password = "Initial1!", .status = "Pending"});
  // An old password from before the rule, in the account's history.
  auto repo = NewUserDBRepo(app.app().database());
  const std::string weak_hash = HashPassword("weak").value();
  ASSERT_TRUE(repo->ResetPassword(ada.Id, weak_hash, weak_hash + "|").ok());
  ASSERT_TRUE(repo->UpdateUserStatus(ada.Id, "Pending").ok());
  const std::string sealed = EncryptAES(app.app().settings(), ada.Id.ToString()).value();

  Browser browser(app.port());
  const auto submit = [&](const std::string& password, const std::string& confirmation) {
    return browser.PostForm(
        "/account/submit-reset-password",
        FormBody({{"Id", sealed}, {"password", password}, {"password2", confirmation}}));
  };
  struct Case {
    std::string password, confirmation, body;
  };
  const Case cases[] = {
      {"abc", "abc",
       "Password needs at least 8 characters, an upper-case letter, a digit and one of "
       "! @ # $ % ^ & *."},
      {"abcdefgh", "abcdefgh",
       "Password needs an upper-case letter, a digit and one of ! @ # $ % ^ & *."},
      {"Abcdefg1", "Abcdefg1", "Password needs one of ! @ # $ % ^ & *."},
      {"Abcdefgh!", "Abcdefgh!", "Password needs a digit."},
      // The refusals that come first keep their texts.
      {"", "", "Password and confirm password are required"},
      {"abc", "abd", "Password and confirm password do not match"},
      {"weak", "weak", "New password cannot be the same as the old password"},
      {std::string(73, 'a'), std::string(73, 'a'), "Failed to hash password"},
  };
  for (const Case& c : cases) {
    const Response reply = submit(c.password, c.confirmation);
    EXPECT_EQ(reply.status, 400) << c.password;
    EXPECT_EQ(reply.body, c.body + "\n") << c.password;
  }
  EXPECT_EQ(repo->FindByID(ada.Id)->Password, weak_hash) << "nothing was stored";

  const Response set = submit("Abcdefg1!", "Abcdefg1!");
  EXPECT_EQ(set.status, 303) << set.body;
  EXPECT_TRUE(CheckPasswordHash("Abcdefg1!", repo->FindByID(ada.Id)->Password));
}

}  // namespace
}  // namespace tovarel
