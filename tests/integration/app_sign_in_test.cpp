// Sign-in and sign-out through the assembled App, over real sockets, as a browser does them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/security_guard.hpp"
#include "auth/session_store.hpp"
#include "base/logger.hpp"
#include "crypto/crypto_helper.hpp"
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

// The accounts made below all get this password, so a test that sends "wrong", "guess" or "typo"
// is sure to be refused.
constexpr const char* kPassword = "correct horse 1";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The added semicolon lets the last attribute match like the others, and the leading "; " keeps
// the cookie's own name and value from matching. The closing semicolon also makes the match exact:
// "Path=/" is not found in a line that ends with "Path=/Tovarel/".
bool HasAttribute(const std::string& set_cookie, const std::string& attribute) {
  return Contains(set_cookie + ";", "; " + attribute + ";");
}

// The value of data-csrf-token on a home page.
std::string PageToken(const std::string& page) {
  // Cuts out what stands between the marker and the next quote: data-csrf-token="ab12" gives ab12.
  // A page without the marker gives an empty string, which then fails the comparison with the
  // cookie.
  const std::string marker = "data-csrf-token=\"";
  const auto at = page.find(marker);
  if (at == std::string::npos) return {};
  const auto begin = at + marker.size();
  return page.substr(begin, page.find('"', begin) - begin);
}

// Plays the part of a front server that names the client. Whether the App believes the header
// depends on the trusted proxies it was built with; the client address tests below cover both
// cases.
http::Headers ForwardedFor(const std::string& address) {
  http::Headers headers;
  headers.Set("X-Forwarded-For", address);
  return headers;
}

// Runs each test once per base path, with a fresh App each time, so accounts, sessions and failure
// counts don't carry over. Paths in requests and expected locations must start with Base(), or the
// run under a prefix fails.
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
  // The raw header line is needed here because the cookie jar only gives back the value, not the
  // attributes.
  const auto line = signed_in.SetCookieLine("session_id");
  ASSERT_TRUE(line);
  for (const std::string& attribute :
       std::vector<std::string>{"HttpOnly", "Secure", "SameSite=Lax", "Path=" + Base() + "/"}) {
    EXPECT_TRUE(HasAttribute(*line, attribute)) << attribute << " in " << *line;
  }
  // With neither attribute the browser drops the cookie when it closes. The 30-minute limit is
  // therefore kept by the server, not by the cookie.
  EXPECT_FALSE(Contains(*line, "Max-Age") || Contains(*line, "Expires")) << *line;
  EXPECT_EQ(browser.cookie("session_id")->size(), 64u);

  // Copied before the home page is fetched, because that answer replaces the csrf_token cookie in
  // the browser.
  const std::string old_token = *browser.cookie("csrf_token");
  const Response home = browser.Get(Base() + "/customer/home");
  ASSERT_EQ(home.status, 200) << home.body;
  EXPECT_EQ(PageTitle(home.body), "Home · Tovarel");
  EXPECT_TRUE(Contains(home.body, "Welcome, ada@example.com")) << home.body;
  const auto new_token = home.Cookie("csrf_token");
  ASSERT_TRUE(new_token);
  EXPECT_NE(*new_token, old_token);
  // A submission passes only when its token equals the cookie, so a page that carried a different
  // value than the cookie set with it could not submit anything.
  EXPECT_EQ(PageToken(home.body), *new_token);

  const auto logs = app_.LoginLogs(ada.Id);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].LoginAs, "User");
  EXPECT_EQ(logs[0].IpAddress, "127.0.0.1");

  // A plain GET signs out without a token, while a POST to the same path must carry one, as the
  // token test below shows.
  const Response signed_out = browser.Get(Base() + "/auth/logout");
  EXPECT_EQ(signed_out.status, 303);
  EXPECT_EQ(signed_out.headers.GetOr("Location"), Base() + "/auth/login");
  ASSERT_TRUE(browser.cookie("session_id"));  // the browser still sends the old id
  // The cookie is still sent, so this redirect shows that the server ended the session and not
  // merely that the browser forgot it.
  const Response after = browser.Get(Base() + "/customer/home");
  EXPECT_EQ(after.status, 303);
  EXPECT_EQ(after.headers.GetOr("Location"), Base() + "/auth/login");
}

// The landing page depends on the sign-in page as well as the role: a User who comes through the
// staff sign-in lands on the staff home, while a Cashier who uses the ordinary one lands on the
// customer home. Cashier has no label of its own and is logged as "User".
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
    // An account per role gives each case its own login log, so exactly one entry is expected, and
    // keeps the cases clear of each other's device limit.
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
    EXPECT_TRUE(Contains(staff_home.body, "<h1>Staff home</h1>")) << c.role;
  }
}

TEST_P(AppSignInTest, SubmissionsWithoutTheMatchingTokenAreRefused) {
  MakeAccount("ada@example.com");
  // Holds no csrf_token on purpose; the requests below add the token, or leave it out, one half at
  // a time.
  const std::string credentials =
      FormBody({{"username", "ada@example.com"}, {"password", kPassword}});

  Browser browser(app_.port());
  ASSERT_EQ(browser.Get(Base() + "/auth/login").status, 200);
  // The browser has the cookie from the GET but the form lacks the field, so only half of the pair
  // arrives.
  const Response no_field = browser.PostForm(Base() + "/auth/login", credentials);
  EXPECT_EQ(no_field.status, 403);
  EXPECT_EQ(no_field.body, "Invalid CSRF token\n");
  EXPECT_FALSE(no_field.SetCookieLine("session_id"));

  // The reverse half: the field holds a real token, borrowed from the other browser, but this
  // browser has never visited and sends no cookie to match it.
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
  // The home page has put a new token in the cookie, so the old one in the form no longer equals
  // it. The next request reads the cookie again and passes.
  EXPECT_EQ(browser.PostForm(Base() + "/auth/logout", "csrf_token=" + stale).status, 403);
  const Response fresh =
      browser.PostForm(Base() + "/auth/logout", "csrf_token=" + *browser.cookie("csrf_token"));
  EXPECT_EQ(fresh.status, 303);
  // The same page answered 200 before the sign-out, so the redirect shows that the accepted
  // submission ended the session.
  EXPECT_EQ(browser.Get(Base() + "/customer/home").status, 303);
}

// The fifth failure is itself still answered as an ordinary refusal with status 200; the block
// shows from the sixth request on, whatever its password.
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

  // Moves the App's own clock, so the test doesn't wait. Advancing by exactly the block length is
  // enough: the address is free again at that moment, not just after it.
  app_.clock().Advance(AttemptGuard::kBlockLength);
  const Response later = browser.SignIn(Base() + "/auth/login", "ada@example.com", kPassword);
  EXPECT_EQ(later.status, 303);
  EXPECT_TRUE(later.SetCookieLine("session_id"));
}

// A draft account with the right password gets neither a session nor a login log entry, only a
// redirect whose id is sealed.
TEST_P(AppSignInTest, DraftAccountIsSentToSetItsPasswordWithoutASession) {
  const User draft = MakeAccount("new@example.com", "User", "Draft");
  Browser browser(app_.port());
  const Response reply = browser.SignIn(Base() + "/auth/login", "new@example.com", kPassword);
  ASSERT_EQ(reply.status, 303);
  const std::string prefix = Base() + "/account/reset-password?id=";
  const std::string location = reply.headers.GetOr("Location");
  // rfind with position 0 can only match at the start, so this is a prefix test; it must hold
  // before substr cuts the prefix off below.
  ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
  // What follows the prefix is opened as it stands, with no URL decoding, so the token has to be
  // made of characters that need no escaping in a query.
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
  // The password is right, so the refusal comes from the device limit alone. It is a page with
  // status 200, not a redirect, and sets no session cookie.
  const Response refused = third.SignIn(Base() + "/auth/login", "ada@example.com", kPassword);
  EXPECT_EQ(refused.status, 200);
  EXPECT_TRUE(Contains(refused.body, "This account login session exist in 2 devices"));
  EXPECT_FALSE(refused.SetCookieLine("session_id"));

  // One second past the duration puts both sessions beyond their end. Expired sessions must stop
  // counting towards the limit, or the third browser would still be refused below.
  app_.clock().Advance(SessionDuration + std::chrono::seconds(1));
  EXPECT_EQ(first.Get(Base() + "/customer/home").status, 303);
  EXPECT_EQ(third.SignIn(Base() + "/auth/login", "ada@example.com", kPassword).status, 303);
  EXPECT_EQ(third.Get(Base() + "/customer/home").status, 200);
}

// GoogleTest needs a non-empty name of letters, digits and underscores for each value. The empty
// path becomes "Root" and "/Tovarel" loses its slash; a path with a second slash, such as "/a/b",
// would give the invalid name "a/b".
INSTANTIATE_TEST_SUITE_P(BasePaths, AppSignInTest, ::testing::Values("", "/Tovarel"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param.empty() ? std::string("Root") : info.param.substr(1);
                         });

// --- Attacks on sign-in ----------------------------------------------------------------------

class AppSignInAttackTest : public ::testing::Test {
 protected:
  // Ada is the account being guessed at and Eve the one the guesser really owns. The App has no
  // base path here, so the tests use bare paths.
  AppSignInAttackTest() {
    ada_ = app_.CreateAccount(Account{.email = "ada@example.com", .password = kPassword});
    eve_ = app_.CreateAccount(Account{.email = "eve@example.com", .password = kPassword});
  }

  bool Blocked(const std::string& address) {
    return app_.app().attempts().IsBlocked(address).value();
  }
  // An address without a record counts as 0, so this alone can't tell a removed record from one
  // set back to zero; a test that cares must ask for the record itself.
  std::int64_t Failures(const std::string& address) {
    const auto record = app_.app().attempts().Record(address).value();
    return record ? record->Count : 0;
  }

  TestApp app_;
  User ada_;
  User eve_;
};

// Signing in to one's own account between guesses at another never resets the count.
TEST_F(AppSignInAttackTest, GuessesAtAnotherAccountKeepCountingAcrossOwnSignIns) {
  const http::Headers from = ForwardedFor("203.0.113.20");
  Browser attacker(app_.port());
  // Guesses 2 and 4 are each followed by a successful sign-in to the guesser's own account. If
  // those cleared the count, the fifth guess would be only the first since the last success and
  // the address would not be blocked.
  for (int guess = 1; guess <= 5; ++guess) {
    const Response wrong = attacker.SignIn("/auth/login", "ada@example.com", "guess", from);
    ASSERT_EQ(wrong.status, 200) << guess;
    EXPECT_TRUE(Contains(wrong.body, "Invalid login")) << guess;
    if (guess % 2 != 0) continue;
    ASSERT_EQ(attacker.SignIn("/auth/login", "eve@example.com", kPassword, from).status, 303)
        << guess;
    // Ends the session just made. Sessions left open could fill the two-device limit of this
    // account and have its sign-in from the other address refused further down.
    ASSERT_EQ(attacker.Get("/auth/logout", from).status, 303);
  }
  EXPECT_TRUE(Blocked("203.0.113.20")) << "blocked at the fifth guess";
  // The block holds for the address as a whole, so even the right password of another account gets
  // 429.
  EXPECT_EQ(attacker.SignIn("/auth/login", "eve@example.com", kPassword, from).status, 429);

  // A user who mistypes their own password four times and then signs in starts afresh.
  Browser user(app_.port());
  const http::Headers home = ForwardedFor("198.51.100.20");
  for (int i = 0; i < 4; ++i) user.SignIn("/auth/login", "eve@example.com", "typo", home);
  // Four is the highest count that still leaves the address open, so the sign-in that follows is
  // tried on its password.
  ASSERT_EQ(Failures("198.51.100.20"), 4);
  // Here the failures and the success belong to the same user name, which is what lets the success
  // clear the count, unlike the mixed names above.
  ASSERT_EQ(user.SignIn("/auth/login", "eve@example.com", kPassword, home).status, 303);
  EXPECT_EQ(Failures("198.51.100.20"), 0);
  // Failures() also gives 0 for a record with a zero count; this checks that the record is gone.
  EXPECT_FALSE(app_.app().attempts().Record("198.51.100.20").value().has_value());
}

// Another site can make a visitor's browser send any method without the token: only GET and HEAD
// may pass the CSRF guard without it, and HEAD never signs in.
TEST_F(AppSignInAttackTest, HeadAndPatchSubmissionsNeverCount) {
  // The credentials travel in the query string, since a HEAD request has no form body to carry
  // them.
  const std::string query = "/auth/login?username=ada%40example.com&password=guess";
  HttpClient cross_site(app_.port());
  // Six rounds go one past the five failures that block an address, so if either method counted,
  // later replies would change to 429 as well as the count.
  for (int i = 0; i < 6; ++i) {
    const Response head = cross_site.Send("HEAD", query);
    EXPECT_EQ(head.status, 200) << i;
    EXPECT_TRUE(head.body.empty());
    EXPECT_TRUE(Contains(head.headers.GetOr("Content-Type"), "text/html"));
    const Response patch = cross_site.Send("PATCH", query);
    EXPECT_EQ(patch.status, 403) << i;
    EXPECT_EQ(patch.body, "Invalid CSRF token\n");
  }
  EXPECT_EQ(Failures("127.0.0.1"), 0);

  // With the token, a PATCH is a submission like a POST; the page of a HEAD is never one.
  Browser browser(app_.port());
  // Fetches the page only for its cookie; the token then goes into the query, where it must equal
  // that cookie.
  ASSERT_EQ(browser.Get("/auth/login").status, 200);
  const std::string token = *browser.cookie("csrf_token");
  const Response patch = browser.Send("PATCH", query + "&csrf_token=" + token);
  EXPECT_EQ(patch.status, 200);
  EXPECT_TRUE(Contains(patch.body, "Invalid login"));
  EXPECT_EQ(Failures("127.0.0.1"), 1);
  EXPECT_EQ(browser.SignIn("/auth/login", "ada@example.com", kPassword).status, 303);
}

// An unknown user name, a locked account and a wrong password each cost one bcrypt comparison.
// The times are compared with each other, with a wide margin, never with a fixed bound.
TEST_F(AppSignInAttackTest, RefusalsTakeComparableTimeWhetherOrNotTheUserExists) {
  app_.CreateAccount(
      Account{.email = "locked@example.com", .password = kPassword, .status = "Locked"});
  Browser browser(app_.port());
  ASSERT_EQ(browser.Get("/auth/login").status, 200);
  const std::string token = *browser.cookie("csrf_token");
  // Takes three timings and returns the middle one after sorting, so a single stall doesn't decide
  // the result. The count is cleared before each try because the nine wrong passwords sent in all
  // would otherwise block the address, and a 429 would be timed instead of a password check.
  auto median_time = [&](const std::string& username) {
    std::vector<std::chrono::steady_clock::duration> times;
    for (int i = 0; i < 3; ++i) {
      (void)app_.app().attempts().RegisterSuccess("127.0.0.1", username);  // never blocked here
      // The steady clock measures real elapsed time and doesn't jump when the system time is set;
      // the App's test clock would say nothing about the work done.
      const auto start = std::chrono::steady_clock::now();
      const Response reply = browser.PostForm(
          "/auth/login",
          FormBody({{"username", username}, {"password", "wrong"}, {"csrf_token", token}}));
      times.push_back(std::chrono::steady_clock::now() - start);
      EXPECT_TRUE(Contains(reply.body, "Invalid login")) << username;
    }
    std::sort(times.begin(), times.end());
    return std::chrono::duration<double>(times[1]).count();
  };
  const double wrong_password = median_time("ada@example.com");
  for (const std::string username : {"nobody@example.com", "locked@example.com"}) {
    const double refused = median_time(username);
    // Only a refusal that is much too quick fails. If a wrong password takes 0.2 s, the others
    // must take more than 0.05 s, which a reply that skipped the hash would not reach.
    EXPECT_GT(refused, wrong_password / 4)
        << username << ": " << refused << " s against " << wrong_password << " s";
  }
}

TEST_F(AppSignInAttackTest, AUserNameCannotForgeALogLine) {
  LogCapture log;
  Browser browser(app_.port());
  // Has the shape of a whole log entry, so it would pass for a real one if the line break before
  // it reached the log unchanged.
  const std::string forged = "2026/01/01 00:00:00 Login successful for user: eve with role: SA";
  for (const std::string& breaker : {std::string("\n"), std::string("\r\n"), std::string("\r")}) {
    const Response reply = browser.SignIn("/auth/login", "nobody" + breaker + forged, "guess");
    EXPECT_TRUE(Contains(reply.body, "Invalid login"));
  }
  const std::string text = log.Text();
  // The forged text may appear in the log, but not at the start of a line.
  EXPECT_FALSE(Contains(text, "\n" + forged)) << text;
  EXPECT_FALSE(Contains(text, "\r")) << text;
  // The doubled backslash means two characters in the log, a backslash and an n, so the break is
  // written out visibly and the entry stays on one line.
  EXPECT_TRUE(Contains(text, "nobody\\n" + forged)) << text;
  EXPECT_TRUE(Contains(text, "nobody\\r\\n" + forged)) << text;
}

TEST_F(AppSignInAttackTest, AForwardedEntryThatIsNoAddressNamesTheConnection) {
  Browser browser(app_.port());
  // A bare word, a host name, an address with two ports and a piece of markup: none is a valid
  // address, so each failure is put down to the connection itself.
  for (const std::string entry : {"unknown", "evil.example", "198.51.100.7:80:81", "<script>"}) {
    browser.SignIn("/auth/login", "ada@example.com", "guess", ForwardedFor(entry));
  }
  // Had each entry been used as a key of its own, the count here would be 0. Four also stays one
  // short of the block, so the sign-in below can succeed.
  EXPECT_EQ(Failures("127.0.0.1"), 4);
  ASSERT_EQ(
      browser.SignIn("/auth/login", "ada@example.com", kPassword, ForwardedFor("unknown")).status,
      303);
  const auto logs = app_.LoginLogs(ada_.Id);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].IpAddress, "127.0.0.1");
}

// Two sign-ins to one account at once never leave more than two live sessions.
TEST_F(AppSignInAttackTest, RacingSignInsKeepTheDeviceLimit) {
  constexpr int kBrowsers = 6;
  std::vector<std::unique_ptr<Browser>> browsers;
  // Each browser gets its token before a thread starts, so the threads race only on the sign-in
  // itself.
  for (int i = 0; i < kBrowsers; ++i) {
    browsers.push_back(std::make_unique<Browser>(app_.port()));
    ASSERT_EQ(browsers.back()->Get("/auth/login").status, 200);
  }
  std::atomic<int> signed_in{0};
  std::vector<std::thread> threads;
  for (auto& browser : browsers) {
    // The plain pointer is copied into the lambda because the loop variable moves on to the next
    // browser. The vector owns the browsers and outlives the threads, which are joined below.
    threads.emplace_back([&, b = browser.get()] {
      const std::string token = *b->cookie("csrf_token");
      const Response reply = b->PostForm("/auth/login", FormBody({{"username", "ada@example.com"},
                                                                  {"password", kPassword},
                                                                  {"csrf_token", token}}));
      if (reply.status == 303) ++signed_in;
    });
  }
  for (auto& thread : threads) thread.join();
  // Exactly two, not just at most two: a limit that refused too many under the race would fail as
  // well. A refused sign-in answers 200, so only real successes are counted.
  EXPECT_EQ(signed_in.load(), 2);
  EXPECT_EQ(app_.app().sessions().CountActiveLogin("ada@example.com").value(), 2);
}

// --- Response headers ----------------------------------------------------------------------

TEST(AppResponseHeadersTest, NothingIsFramedOrSniffedAndSignedInAnswersAreNeverStored) {
  TestApp app;
  app.CreateAccount(Account{.email = "ada@example.com", .password = kPassword});
  app.CreateAccount(Account{.email = "new@example.com", .password = kPassword, .status = "Draft"});
  Browser browser(app.port());

  auto expect_no_sniffing_nor_framing = [](const Response& reply) {
    EXPECT_EQ(reply.headers.GetOr("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.headers.GetOr("X-Frame-Options"), "DENY");
    EXPECT_EQ(reply.headers.GetOr("Content-Security-Policy"), "frame-ancestors 'none'");
  };
  auto expect_page_headers = [&](const Response& page, const std::string& referrer_policy) {
    expect_no_sniffing_nor_framing(page);
    // Compares the full list of values, so a header that is sent twice fails even when both values
    // are right.
    EXPECT_EQ(page.headers.Values("Referrer-Policy"), std::vector<std::string>{referrer_policy});
  };
  // Static files and JSON replies are neither sniffed nor framed either.
  const Response style = browser.Get("/static/css/site.css");
  EXPECT_EQ(style.status, 200);
  expect_no_sniffing_nor_framing(style);
  const Response sign_in_page = browser.Get("/auth/login");
  expect_page_headers(sign_in_page, "same-origin");
  // The page is served before any sign-in, so it may be cached; the no-store rule is checked below
  // on signed-in answers.
  EXPECT_FALSE(sign_in_page.headers.Has("Cache-Control"));
  expect_page_headers(browser.Get("/oops/error"), "same-origin");
  expect_page_headers(browser.Get("/account/not-found"), "same-origin");

  // The redirect of a draft account carries its sealed id.
  const Response to_password = browser.SignIn("/auth/login", "new@example.com", kPassword);
  ASSERT_EQ(to_password.status, 303);
  EXPECT_TRUE(Contains(to_password.headers.GetOr("Location"), "?id="));
  // Stricter than the "same-origin" of ordinary pages, because the address of this redirect holds
  // the id and must not go out in a Referer header, not even to the same site.
  EXPECT_EQ(to_password.headers.GetOr("Referrer-Policy"), "no-referrer");

  ASSERT_EQ(browser.SignIn("/auth/login", "ada@example.com", kPassword).status, 303);
  for (const std::string path : {"/customer/home", "/admin/home"}) {
    const Response home = browser.Get(path);
    ASSERT_EQ(home.status, 200) << path;
    expect_page_headers(home, "same-origin");
    EXPECT_EQ(home.headers.GetOr("Cache-Control"), "no-store") << path;
  }

  // The account lists, a page and a JSON reply, are signed-in answers too.
  app.CreateAccount(Account{.email = "sa@example.com", .password = kPassword, .role = "SA"});
  // A separate browser keeps the cookies of the earlier sign-in out of this one.
  Browser admin(app.port());
  ASSERT_EQ(admin.SignIn("/auth/admin-login", "sa@example.com", kPassword).status, 303);
  http::Headers json;
  json.Set("Accept", "application/json");
  // The page is requested with no extra headers and the list with an Accept header for JSON, so
  // both kinds of reply go through the same checks.
  for (const auto& [path, headers] : std::vector<std::pair<std::string, http::Headers>>{
           {"/admin/manage-user", {}}, {"/admin/get-all-user", json}}) {
    const Response list = admin.Get(path, headers);
    EXPECT_EQ(list.status, 200) << path << "\n" << list.body;
    EXPECT_EQ(list.headers.GetOr("Cache-Control"), "no-store") << path;
    expect_no_sniffing_nor_framing(list);
  }
}

// --- The client address behind a front server ------------------------------------------------

TEST(AppClientAddressTest, ForwardedForFromATrustedProxyNamesTheClient) {
  TestApp app;
  const User ada = app.CreateAccount(Account{.email = "ada@example.com", .password = kPassword});

  Browser attacker(app.port());
  for (int i = 0; i < 5; ++i) {
    attacker.SignIn("/auth/login", "ada@example.com", "wrong", ForwardedFor("203.0.113.7"));
  }
  EXPECT_TRUE(app.app().attempts().IsBlocked("203.0.113.7").value());
  // The connection's own address must stay open, or one guesser would block everyone who arrives
  // through the same front server.
  EXPECT_FALSE(app.app().attempts().IsBlocked("127.0.0.1").value());
  EXPECT_EQ(
      attacker.SignIn("/auth/login", "ada@example.com", kPassword, ForwardedFor("203.0.113.7"))
          .status,
      429);

  Browser user(app.port());
  // Shares the connecting address and the account with the blocked client, yet gets in, because
  // failures are counted per forwarded address.
  const Response reply =
      user.SignIn("/auth/login", "ada@example.com", kPassword, ForwardedFor("198.51.100.4"));
  ASSERT_EQ(reply.status, 303);
  const auto logs = app.LoginLogs(ada.Id);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].IpAddress, "198.51.100.4");
}

TEST(AppClientAddressTest, WithoutTrustedProxiesTheHeaderIsIgnored) {
  // With an empty list no peer is trusted, not even the local connection that the default options
  // accept.
  TestApp app(test::TestAppOptions{.base_path = "", .trusted_proxies = ""});
  const User ada = app.CreateAccount(Account{.email = "ada@example.com", .password = kPassword});

  Browser browser(app.port());
  // Each try claims another address. If the header were believed, five addresses would hold one
  // failure each and none would be blocked; ignoring it puts all five on the connection.
  for (int i = 0; i < 5; ++i) {
    const std::string spoofed = "203.0.113." + std::to_string(i + 1);
    browser.SignIn("/auth/login", "ada@example.com", "wrong", ForwardedFor(spoofed));
  }
  EXPECT_TRUE(app.app().attempts().IsBlocked("127.0.0.1").value());
  EXPECT_EQ(
      browser.SignIn("/auth/login", "ada@example.com", kPassword, ForwardedFor("203.0.113.99"))
          .status,
      429);

  // Ends the block so that a sign-in can succeed and leave a log entry, whose address is the
  // second place where the header must not show.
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
  // Every submission is answered however slowly this machine hashes: the 503 of a request that
  // waited too long is tested with the lanes.
  test::TestAppOptions options;
  // Long enough that no submission gives up waiting for its turn to be hashed, since a 503 would
  // be recorded as a failure here.
  options.cpu_lane_max_wait = std::chrono::minutes(5);
  TestApp app(options);
  app.CreateAccount(Account{.email = "ada@example.com", .password = kPassword});
  Browser reader(app.port());
  ASSERT_EQ(reader.SignIn("/auth/login", "ada@example.com", kPassword).status, 303);
  // A copy that the threads send as both cookie and field. It keeps working although the reader's
  // page visits replace the reader's own cookie, because the check compares the two values in the
  // request.
  const std::string token = *reader.cookie("csrf_token");

  constexpr int kThreads = 16;
  constexpr int kSubmissionsEach = 3;
  std::mutex mu;
  std::vector<std::string> failures;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop changes it while the threads run; the
    // rest is shared by reference and outlives them because of the join below.
    threads.emplace_back([&, t] {
      // An exception that left the thread function would end the whole test program, so it is
      // recorded as a failure instead.
      try {
        HttpClient client(app.port());
        // With 16 threads of 3 submissions, the last part of the address runs from 1 (t = 0, i =
        // 0) to 48 (t = 15, i = 2) without repeats.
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
            // Several threads may add to the vector at once, so each addition takes the lock; the
            // counter is atomic and needs none.
            std::lock_guard lock(mu);
            failures.push_back("status " + std::to_string(reply.status) + ": " + reply.body);
          }
          // Counts replies of any kind, right or wrong. An exception skips it and ends that
          // thread's loop, so the total then stays below 48.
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
  // Asks for at least one page even if the flood is already over. The cap of 200 ends the loop
  // when a thread has failed and the total can't be reached.
  do {
    // Caught here so that the joins below are still reached; destroying a thread that was not
    // joined would end the program.
    try {
      const Response home = reader.Get("/customer/home");
      if (home.status == 200 && Contains(home.body, "Welcome, ada@example.com")) ++good_pages;
    } catch (const std::exception& error) {
      ADD_FAILURE() << "page " << pages << ": " << error.what();
    }
    ++pages;
  } while (answered.load() < kThreads * kSubmissionsEach && pages < 200);
  // Must come before the checks: after it no thread writes any more, so the vector can be read
  // without the lock.
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(good_pages, pages);
  EXPECT_EQ(answered.load(), kThreads * kSubmissionsEach);
  std::string all_failures;
  for (const auto& failure : failures) all_failures += failure + "\n";
  EXPECT_TRUE(failures.empty()) << all_failures;
}

}  // namespace
}  // namespace tovarel
