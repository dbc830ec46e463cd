// Sign-in and sign-out through the assembled App, over real sockets, as a browser does them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "helpers/crypto_helper.hpp"
#include "helpers/security_guard.hpp"
#include "models/session.hpp"
#include "support/app_fixture.hpp"
#include "support/browser.hpp"
#include "support/http_client.hpp"

namespace tovarel {
namespace {

using test::Account;
using test::Browser;
using test::FormBody;
using test::HiddenFieldValue;
using test::HttpClient;
using test::PageTitle;
using test::Response;
using test::TestApp;

constexpr const char* kPassword = "correct horse 1";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool HasAttribute(const std::string& set_cookie, const std::string& attribute) {
  return Contains(set_cookie + ";", "; " + attribute + ";");
}

// The value of data-csrf-token on a home page.
std::string PageToken(const std::string& page) {
  const std::string marker = "data-csrf-token=\"";
  const auto at = page.find(marker);
  if (at == std::string::npos) return {};
  const auto begin = at + marker.size();
  return page.substr(begin, page.find('"', begin) - begin);
}

http::Headers ForwardedFor(const std::string& address) {
  http::Headers headers;
  headers.Set("X-Forwarded-For", address);
  return headers;
}

class AppSignInTest : public ::testing::TestWithParam<std::string> {
 protected:
  AppSignInTest() : app_(test::TestAppOptions{.base_path = GetParam()}) {}

  std::string Base() const { return GetParam(); }
  User MakeAccount(const std::string& email, const std::string& role = "User",
                   const std::string& status = "Active") {
    return app_.CreateAccount(
        Account{.email = email, .password = kPassword, .role = role, .status = status});
  }

  TestApp app_;
};

TEST_P(AppSignInTest, CustomerSignsInSeesTheHomePageAndSignsOut) {
  const User ada = MakeAccount("ada@example.com");
  Browser browser(app_.port());

  const Response signed_in = browser.SignIn(Base() + "/auth/login", "ada@example.com", kPassword);
  ASSERT_EQ(signed_in.status, 303) << signed_in.body;
  EXPECT_EQ(signed_in.headers.GetOr("Location"), Base() + "/customer/home");
  const auto line = signed_in.SetCookieLine("session_id");
  ASSERT_TRUE(line);
  for (const std::string& attribute :
       std::vector<std::string>{"HttpOnly", "Secure", "SameSite=Lax", "Path=" + Base() + "/"}) {
    EXPECT_TRUE(HasAttribute(*line, attribute)) << attribute << " in " << *line;
  }
  EXPECT_FALSE(Contains(*line, "Max-Age") || Contains(*line, "Expires")) << *line;
  EXPECT_EQ(browser.cookie("session_id")->size(), 64u);

  const std::string old_token = *browser.cookie("csrf_token");
  const Response home = browser.Get(Base() + "/customer/home");
  ASSERT_EQ(home.status, 200) << home.body;
  EXPECT_EQ(PageTitle(home.body), "Home · Tovarel");
  EXPECT_TRUE(Contains(home.body, "Welcome, ada@example.com")) << home.body;
  const auto new_token = home.Cookie("csrf_token");
  ASSERT_TRUE(new_token);
  EXPECT_NE(*new_token, old_token);
  EXPECT_EQ(PageToken(home.body), *new_token);

  const auto logs = app_.LoginLogs(ada.Id);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].LoginAs, "User");
  EXPECT_EQ(logs[0].IpAddress, "127.0.0.1");

  const Response signed_out = browser.Get(Base() + "/auth/logout");
  EXPECT_EQ(signed_out.status, 303);
  EXPECT_EQ(signed_out.headers.GetOr("Location"), Base() + "/auth/login");
  ASSERT_TRUE(browser.cookie("session_id"));  // the browser still sends the old id
  const Response after = browser.Get(Base() + "/customer/home");
  EXPECT_EQ(after.status, 303);
  EXPECT_EQ(after.headers.GetOr("Location"), Base() + "/auth/login");
}

TEST_P(AppSignInTest, EachRoleLandsOnItsPageAndIsLoggedUnderItsLabel) {
  struct Case {
    std::string role;
    std::string login_path;
    std::string location;
    std::string login_as;
  };
  const std::vector<Case> cases = {
      {"SA", "/auth/admin-login", "/admin/manage-user", "Super Admin"},
      {"Admin", "/auth/login", "/admin/home", "Admin"},
      {"User", "/auth/admin-login", "/admin/home", "User"},
      {"Cashier", "/auth/login", "/customer/home", "User"},
  };
  for (const auto& c : cases) {
    const User user = MakeAccount(c.role + "@example.com", c.role);
    Browser browser(app_.port());
    const Response reply = browser.SignIn(Base() + c.login_path, user.Email, kPassword);
    EXPECT_EQ(reply.status, 303) << c.role;
    EXPECT_EQ(reply.headers.GetOr("Location"), Base() + c.location) << c.role;
    const auto logs = app_.LoginLogs(user.Id);
    ASSERT_EQ(logs.size(), 1u) << c.role;
    EXPECT_EQ(logs[0].LoginAs, c.login_as) << c.role;

    // Every signed-in role reaches the staff home; it shows the staff layout.
    const Response staff_home = browser.Get(Base() + "/admin/home");
    EXPECT_EQ(staff_home.status, 200) << c.role;
    EXPECT_EQ(PageTitle(staff_home.body), "Welcome · Tovarel Staff") << c.role;
    EXPECT_TRUE(Contains(staff_home.body, "<h1>Welcome</h1>")) << c.role;
  }
}

TEST_P(AppSignInTest, SubmissionsWithoutTheMatchingTokenAreRefused) {
  MakeAccount("ada@example.com");
  const std::string credentials =
      FormBody({{"username", "ada@example.com"}, {"password", kPassword}});

  Browser browser(app_.port());
  ASSERT_EQ(browser.Get(Base() + "/auth/login").status, 200);
  const Response no_field = browser.PostForm(Base() + "/auth/login", credentials);
  EXPECT_EQ(no_field.status, 403);
  EXPECT_EQ(no_field.body, "Invalid CSRF token\n");
  EXPECT_FALSE(no_field.SetCookieLine("session_id"));

  Browser no_cookie(app_.port());
  const Response first_visit = no_cookie.PostForm(
      Base() + "/auth/login", credentials + "&csrf_token=" + *browser.cookie("csrf_token"));
  EXPECT_EQ(first_visit.status, 403);
  EXPECT_TRUE(first_visit.Cookie("csrf_token")) << "a fresh cookie for the next attempt";
  EXPECT_EQ(app_.app().sessions().size(), 0u);

  // The home page replaces the token, so a form of the sign-in page seen before fails.
  const std::string stale = *browser.cookie("csrf_token");
  ASSERT_EQ(browser.SignIn(Base() + "/auth/login", "ada@example.com", kPassword).status, 303);
  ASSERT_EQ(browser.Get(Base() + "/customer/home").status, 200);
  EXPECT_EQ(browser.PostForm(Base() + "/auth/logout", "csrf_token=" + stale).status, 403);
  const Response fresh =
      browser.PostForm(Base() + "/auth/logout", "csrf_token=" + *browser.cookie("csrf_token"));
  EXPECT_EQ(fresh.status, 303);
  EXPECT_EQ(browser.Get(Base() + "/customer/home").status, 303);
}

TEST_P(AppSignInTest, FiveWrongPasswordsBlockTheAddressEvenForTheRightOne) {
  MakeAccount("ada@example.com");
  Browser browser(app_.port());
  for (int i = 0; i < 5; ++i) {
    const Response wrong = browser.SignIn(Base() + "/auth/login", "ada@example.com", "wrong");
    EXPECT_EQ(wrong.status, 200) << i;
    EXPECT_TRUE(Contains(wrong.body, "Invalid login")) << i;
  }
  const Response blocked = browser.SignIn(Base() + "/auth/login", "ada@example.com", kPassword);
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.body, "Too many login attempts. Try again later.\n");
  EXPECT_FALSE(blocked.SetCookieLine("session_id"));

  app_.clock().Advance(AttemptGuard::kBlockLength);
  const Response later = browser.SignIn(Base() + "/auth/login", "ada@example.com", kPassword);
  EXPECT_EQ(later.status, 303);
  EXPECT_TRUE(later.SetCookieLine("session_id"));
}

TEST_P(AppSignInTest, DraftAccountIsSentToSetItsPasswordWithoutASession) {
  const User draft = MakeAccount("new@example.com", "User", "Draft");
  Browser browser(app_.port());
  const Response reply = browser.SignIn(Base() + "/auth/login", "new@example.com", kPassword);
  ASSERT_EQ(reply.status, 303);
  const std::string prefix = Base() + "/account/reset-password?id=";
  const std::string location = reply.headers.GetOr("Location");
  ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
  EXPECT_EQ(OpenToken(test::kTestAesKey, location.substr(prefix.size())).value(),
            draft.Id.ToString());
  EXPECT_FALSE(reply.SetCookieLine("session_id"));
  EXPECT_EQ(app_.app().sessions().size(), 0u);
  EXPECT_TRUE(app_.LoginLogs(draft.Id).empty());
}

TEST_P(AppSignInTest, SessionsEndAfterThirtyMinutesAndAnAccountHoldsAtMostTwo) {
  MakeAccount("ada@example.com");
  Browser first(app_.port());
  Browser second(app_.port());
  Browser third(app_.port());
  ASSERT_EQ(first.SignIn(Base() + "/auth/login", "ada@example.com", kPassword).status, 303);
  ASSERT_EQ(second.SignIn(Base() + "/auth/login", "ada@example.com", kPassword).status, 303);
  const Response refused = third.SignIn(Base() + "/auth/login", "ada@example.com", kPassword);
  EXPECT_EQ(refused.status, 200);
  EXPECT_TRUE(Contains(refused.body, "This account login session exist in 2 devices"));
  EXPECT_FALSE(refused.SetCookieLine("session_id"));

  app_.clock().Advance(SessionDuration + std::chrono::seconds(1));
  EXPECT_EQ(first.Get(Base() + "/customer/home").status, 303);
  EXPECT_EQ(third.SignIn(Base() + "/auth/login", "ada@example.com", kPassword).status, 303);
  EXPECT_EQ(third.Get(Base() + "/customer/home").status, 200);
}

INSTANTIATE_TEST_SUITE_P(BasePaths, AppSignInTest, ::testing::Values("", "/Tovarel"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param.empty() ? std::string("Root") : info.param.substr(1);
                         });

// --- The client address behind a front server ------------------------------------------------

TEST(AppClientAddressTest, ForwardedForFromATrustedProxyNamesTheClient) {
  TestApp app;
  const User ada = app.CreateAccount(Account{.email = "ada@example.com", .password = kPassword});

  Browser attacker(app.port());
  for (int i = 0; i < 5; ++i) {
    attacker.SignIn("/auth/login", "ada@example.com", "wrong", ForwardedFor("203.0.113.7"));
  }
  EXPECT_TRUE(app.app().attempts().IsBlocked("203.0.113.7"));
  EXPECT_FALSE(app.app().attempts().IsBlocked("127.0.0.1"));
  EXPECT_EQ(
      attacker.SignIn("/auth/login", "ada@example.com", kPassword, ForwardedFor("203.0.113.7"))
          .status,
      429);

  Browser user(app.port());
  const Response reply =
      user.SignIn("/auth/login", "ada@example.com", kPassword, ForwardedFor("198.51.100.4"));
  ASSERT_EQ(reply.status, 303);
  const auto logs = app.LoginLogs(ada.Id);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].IpAddress, "198.51.100.4");
}

TEST(AppClientAddressTest, WithoutTrustedProxiesTheHeaderIsIgnored) {
  TestApp app(test::TestAppOptions{.base_path = "", .trusted_proxies = ""});
  const User ada = app.CreateAccount(Account{.email = "ada@example.com", .password = kPassword});

  Browser browser(app.port());
  for (int i = 0; i < 5; ++i) {
    const std::string spoofed = "203.0.113." + std::to_string(i + 1);
    browser.SignIn("/auth/login", "ada@example.com", "wrong", ForwardedFor(spoofed));
  }
  EXPECT_TRUE(app.app().attempts().IsBlocked("127.0.0.1"));
  EXPECT_EQ(
      browser.SignIn("/auth/login", "ada@example.com", kPassword, ForwardedFor("203.0.113.99"))
          .status,
      429);

  app.clock().Advance(AttemptGuard::kBlockLength);
  ASSERT_EQ(
      browser.SignIn("/auth/login", "ada@example.com", kPassword, ForwardedFor("203.0.113.99"))
          .status,
      303);
  const auto logs = app.LoginLogs(ada.Id);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].IpAddress, "127.0.0.1");
}

// --- Load ----------------------------------------------------------------------------------

TEST(AppSignInLoadTest, AFloodOfSignInSubmissionsLeavesGuardedPagesAnswered) {
  TestApp app;
  app.CreateAccount(Account{.email = "ada@example.com", .password = kPassword});
  Browser reader(app.port());
  ASSERT_EQ(reader.SignIn("/auth/login", "ada@example.com", kPassword).status, 303);
  const std::string token = *reader.cookie("csrf_token");

  constexpr int kThreads = 16;
  constexpr int kSubmissionsEach = 3;
  std::mutex mu;
  std::vector<std::string> failures;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        HttpClient client(app.port());
        for (int i = 0; i < kSubmissionsEach; ++i) {
          // A different client address each time, so no address is blocked.
          http::Headers headers =
              ForwardedFor("198.51.100." + std::to_string(t * kSubmissionsEach + i + 1));
          headers.Set("Cookie", "csrf_token=" + token);
          const Response reply = client.PostForm(
              "/auth/login",
              FormBody(
                  {{"username", "ada@example.com"}, {"password", "wrong"}, {"csrf_token", token}}),
              headers);
          if (reply.status != 200 || !Contains(reply.body, "Invalid login")) {
            std::lock_guard lock(mu);
            failures.push_back("status " + std::to_string(reply.status) + ": " + reply.body);
          }
          ++answered;
        }
      } catch (const std::exception& error) {
        std::lock_guard lock(mu);
        failures.push_back(error.what());
      }
    });
  }

  // The signed-in reader keeps asking for its page while the submissions are under way.
  int pages = 0;
  int good_pages = 0;
  do {
    try {
      const Response home = reader.Get("/customer/home");
      if (home.status == 200 && Contains(home.body, "Welcome, ada@example.com")) ++good_pages;
    } catch (const std::exception& error) {
      ADD_FAILURE() << "page " << pages << ": " << error.what();
    }
    ++pages;
  } while (answered.load() < kThreads * kSubmissionsEach && pages < 200);
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(good_pages, pages);
  EXPECT_EQ(answered.load(), kThreads * kSubmissionsEach);
  std::string all_failures;
  for (const auto& failure : failures) all_failures += failure + "\n";
  EXPECT_TRUE(failures.empty()) << all_failures;
}

}  // namespace
}  // namespace tovarel
