// What the sign-in page tells a person about its limits, through the assembled App: the attempt
// that is left before a block and the block itself, when a blocked address may try again, the user
// name kept after a refusal, and the way past the two-device limit that ends the other sessions.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "auth/security_guard.hpp"
#include "auth/session_store.hpp"
#include "support/app_fixture.hpp"
#include "support/browser.hpp"
#include "support/websocket_client.hpp"

namespace tovarel {
namespace {

using namespace std::chrono_literals;
using test::Account;
using test::Browser;
using test::FormBody;
using test::HiddenFieldValue;
using test::Response;
using test::TestApp;
using test::WebSocketClient;

constexpr const char* kPassword = "Correct horse 1!";
constexpr const char* kOneLeft =
    "One attempt left: one more failed sign-in blocks this address for 10 minutes.";
constexpr const char* kBlocked =
    "Too many failed sign-ins: signing in from this address is blocked for 10 minutes.";
constexpr const char* kOffer = "Sign out my other devices and sign in here";
constexpr int kSessionEnded = 4001;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class AppSignInHelpTest : public ::testing::Test {
 protected:
  AppSignInHelpTest() {
    ada_ = app_.CreateAccount(Account{.email = "ada@example.com", .password = kPassword});
  }

  // The sign-in form as a browser sends it, with the extra fields of the submit button pressed.
  Response Submit(Browser& browser, const std::string& password,
                  const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    const Response page = browser.Get("/auth/login");
    auto fields = std::vector<std::pair<std::string, std::string>>{
        {"username", "ada@example.com"},
        {"password", password},
        {"csrf_token", HiddenFieldValue(page.body, "csrf_token").value_or("")}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    return browser.PostForm("/auth/login", FormBody(fields));
  }

  static http::Headers WithCookie(const std::string& session_id) {
    http::Headers headers;
    headers.Add("Cookie", "session_id=" + session_id);
    return headers;
  }

  TestApp app_;
  User ada_;
};

TEST_F(AppSignInHelpTest, TheFormSaysWhenOneAttemptIsLeftAndWhenTheBlockEnds) {
  Browser browser(app_.port());
  for (int failure = 1; failure <= 5; ++failure) {
    const Response refused = Submit(browser, "wrong");
    ASSERT_EQ(refused.status, 200) << failure;
    EXPECT_TRUE(Contains(refused.body, "Invalid login")) << failure;
    // The user name stays in the form; the password never comes back.
    EXPECT_EQ(HiddenFieldValue(refused.body, "username"), "ada@example.com") << failure;
    EXPECT_FALSE(Contains(refused.body, "wrong")) << failure;
    EXPECT_EQ(Contains(refused.body, kOneLeft), failure == 4) << failure;
    EXPECT_EQ(Contains(refused.body, kBlocked), failure == 5) << failure;
  }

  // The refusal keeps its text and says in Retry-After when signing in works again.
  const Response blocked = Submit(browser, kPassword);
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.body, "Too many login attempts. Try again later.\n");
  EXPECT_EQ(blocked.headers.GetOr("Retry-After"), "600");
  app_.clock().Advance(AttemptGuard::kBlockLength - 1500ms);
  EXPECT_EQ(Submit(browser, kPassword).headers.GetOr("Retry-After"), "2");
  app_.clock().Advance(1500ms);
  const Response later = Submit(browser, kPassword);
  EXPECT_EQ(later.status, 303);
  EXPECT_FALSE(later.headers.Has("Retry-After"));
}

TEST_F(AppSignInHelpTest, AFormWithAnEmptyFieldKeepsItsUserNameAndCountsNothing) {
  Browser browser(app_.port());
  const Response refused = Submit(browser, "");
  EXPECT_TRUE(Contains(refused.body, "Username and password cannot be empty"));
  EXPECT_EQ(HiddenFieldValue(refused.body, "username"), "ada@example.com");
  EXPECT_FALSE(app_.app().attempts().Record("127.0.0.1").value().has_value());
  // A page that was not refused starts empty.
  EXPECT_EQ(HiddenFieldValue(browser.Get("/auth/login").body, "username"), "");
}

TEST_F(AppSignInHelpTest, SigningOutTheOtherDevicesEndsTheirSessionsAndTheirPages) {
  Browser first(app_.port());
  Browser second(app_.port());
  Browser third(app_.port());
  ASSERT_EQ(Submit(first, kPassword).status, 303);
  ASSERT_EQ(Submit(second, kPassword).status, 303);
  WebSocketClient page(app_.port(), "/ws", WithCookie(*first.cookie("session_id")));
  ASSERT_TRUE(page.open());

  // The default refusal stays as it is, and offers the way past it.
  const Response refused = Submit(third, kPassword);
  EXPECT_EQ(refused.status, 200);
  EXPECT_TRUE(Contains(refused.body, "This account login session exist in 2 devices"));
  EXPECT_TRUE(Contains(refused.body, "keeps its session for up to 30 minutes"));
  EXPECT_TRUE(Contains(refused.body, kOffer));

  // The offer checks the password again: a wrong one ends nothing and counts as a failure.
  const Response wrong = Submit(third, "wrong", {{"sign_out_others", "1"}});
  EXPECT_TRUE(Contains(wrong.body, "Invalid login"));
  EXPECT_EQ(app_.app().sessions().CountActiveLogin("ada@example.com").value(), 2);
  EXPECT_EQ(app_.app().attempts().Record("127.0.0.1").value()->Count, 1);

  const Response signed_in = Submit(third, kPassword, {{"sign_out_others", "1"}});
  EXPECT_EQ(signed_in.status, 303);
  EXPECT_EQ(signed_in.headers.GetOr("Location"), "/customer/home");
  EXPECT_EQ(third.Get("/customer/home").status, 200);
  EXPECT_EQ(first.Get("/customer/home").status, 303);
  EXPECT_EQ(second.Get("/customer/home").status, 303);
  EXPECT_EQ(app_.app().sessions().CountActiveLogin("ada@example.com").value(), 1);
  int code = 0;
  EXPECT_TRUE(page.WaitForEnd(5s, &code));
  EXPECT_EQ(code, kSessionEnded);
}

TEST_F(AppSignInHelpTest, TheStaffPagesSayWhoIsSignedIn) {
  app_.CreateAccount(Account{
      .email = "rosa@example.com", .password = kPassword, .role = "SA", .first_name = "Rosa"});
  Browser browser(app_.port());
  const Response page = browser.Get("/auth/admin-login");
  ASSERT_EQ(browser
                .PostForm("/auth/admin-login",
                          FormBody({{"username", "rosa@example.com"},
                                    {"password", kPassword},
                                    {"csrf_token", *HiddenFieldValue(page.body, "csrf_token")}}))
                .status,
            303);
  for (const char* path : {"/admin/home", "/admin/manage-user", "/admin/login-log-list"}) {
    const Response staff = browser.Get(path);
    ASSERT_EQ(staff.status, 200) << path;
    EXPECT_TRUE(Contains(staff.body, "Signed in as <strong>rosa@example.com</strong>")) << path;
    EXPECT_TRUE(Contains(staff.body, "Super administrator")) << path;
  }
}

}  // namespace
}  // namespace tovarel
