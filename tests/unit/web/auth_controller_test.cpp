/*
 * Drives the sign-in, sign-out and not-found handlers directly, with no server or socket, and
 * checks the reply together with the state it leaves behind. Accounts and login log entries live
 * in a SQLite database, while sessions and failed attempts live in memory under a clock moved by
 * hand. The fixture keeps shared handles to the same repository, session store and attempt guard
 * that it gives the controller, so a test can prepare them before a request and inspect them
 * afterwards. Most sign-in outcomes sit in one table whose rows each start from fresh state; the
 * remaining tests cover sequences, where earlier requests or the passing of time matter.
 */
#include "controllers/auth_controller.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/logger.hpp"
#include "crypto/crypto_helper.hpp"
#include "crypto/passwords.hpp"
#include "repositories/user_db.hpp"
#include "unit/data/sqlite_fixture.hpp"

namespace tovarel {
namespace {

using testing_support::ExecSql;
using testing_support::SqliteTest;

constexpr const char* kBase = "/Tovarel";
// Goes into form bodies and query strings without encoding, so it must hold none of the characters
// that form decoding changes, such as &, + or %.
constexpr const char* kPassword = "Corr3ct-horse";
constexpr const char* kAesKey = "0123456789abcdef0123456789abcdef";

// The sign-in page or submission, with every step it hands on run in place.
void ServeLogin(AuthController& controller, http::ResponseWriter& w, http::Request& r) {
  http::ServeInPlace(
      [&controller](http::ResponseWriter& w, http::Request& r) { return controller.Login(w, r); },
      w, r);
}

// The hash is made on the first call and kept for the whole process, so the tests and table rows
// share the cost of one hashing.
const std::string& PasswordHash() {
  static const std::string hash = [] {
    auto made = HashPassword(kPassword);
    // A failed hashing becomes an empty string here, because the initialiser cannot stop a test;
    // SetUp asserts that the string is not empty.
    return made.ok() ? *made : std::string();
  }();
  return hash;
}

// An empty part is found in any text, so callers with an optional expectation check that it is set
// before they rely on this.
bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The "Set-Cookie" values of the reply that set session_id.
std::vector<std::string> SessionCookies(const http::ResponseWriter& w) {
  std::vector<std::string> found;
  for (const auto& header : w.headers().Values("Set-Cookie")) {
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test and other cookies of the reply are skipped.
    if (header.rfind("session_id=", 0) == 0) found.push_back(header);
  }
  return found;
}

// Holds one database and one set of in-memory state for each test. The controller works on the
// same objects as the members below, which is what makes its effects visible to the checks.
class AuthControllerTest : public SqliteTest {
 protected:
  void SetUp() override {
    SqliteTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
    // half-built fixture.
    ASSERT_EQ(getenv("AES_KEY"), nullptr) << "these tests need AES_KEY unset in the environment";
    ASSERT_FALSE(PasswordHash().empty());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // Settings is given its path below.
    std::ofstream(dir_.path() / "good.env") << "AES_KEY='" << kAesKey << "'\n";
    std::ofstream(dir_.path() / "bad.env") << "AES_KEY='too-short'\n";
    good_settings_ = std::make_shared<Settings>(dir_.path() / "good.env");
    bad_settings_ = std::make_shared<Settings>(dir_.path() / "bad.env");
    repo_ = NewUserDBRepo(db_);
    auto proxies = TrustedProxies::Parse(kDefaultTrustedProxies);
    ASSERT_TRUE(proxies.ok());
    proxies_ = std::make_shared<TrustedProxies>(*proxies);
    // Has to come last: it builds a controller, which needs the settings, the repository and the
    // proxies made above.
    ResetMemory();
  }

  // A new session store, attempt guard and controller: the state that lives in memory only.
  void ResetMemory() {
    // The clock comes first because the store and the guard are built on it. Sharing one clock
    // means that a single Advance moves session expiry and the guard's view of time together.
    clock_ = std::make_shared<ManualClock>();
    store_ = NewSessionStore(clock_);
    guard_ = std::make_shared<MemoryAttemptGuard>(clock_);
    controller_ = MakeController(good_settings_);
  }

  // Builds a controller on the current store_ and guard_, so a test that wants other settings
  // calls this after ResetMemory. The password link grants are created here and are not reachable
  // from the tests.
  std::shared_ptr<AuthController> MakeController(std::shared_ptr<Settings> settings) {
    return NewAuthController(
        NewAuthService(repo_), store_, NewUserService(repo_), guard_,
        std::make_shared<PasswordLinkGrants>(clock_, false), std::move(settings),
        std::make_shared<Renderer>(kBase,
                                   std::filesystem::path(TOVAREL_SOURCE_DIR) / "app" / "views"),
        proxies_, kBase);
  }

  // Adds the one account the tests sign in with and returns it, so that callers can compare its Id
  // with sessions and log entries.
  User AddAccount(const std::string& status, const std::string& role,
                  const std::string& password_hash) {
    User user;
    user.Id = Uuid::NewRandom();
    user.Password = password_hash;
    user.Role = role;
    user.FirstName = "Ada";
    user.LastName = "Lovelace";
    user.Email = "ada@example.com";  // the store makes it the user name
    user.Status = status;
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(repo_->AddUser(user).ok());
    return user;
  }

  // Builds a form submission. The default peer address equals the default client of SignInCase, so
  // a row that sets neither is a direct visit from 192.0.2.10.
  static http::Request Submission(const std::string& method, const std::string& path,
                                  const std::string& username, const std::string& password,
                                  const std::string& remote_addr = "192.0.2.10:5000") {
    http::Request r = http::MakeRequest(method, path);
    r.remote_addr = remote_addr;
    r.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    // The values are joined as they stand, so a test value containing & or = would change the
    // fields of the form.
    r.body = "username=" + username + "&password=" + password + "&csrf_token=t0ken";
    // The token in the request context is the one the rendered page must carry; the checks look
    // for this text in the page body.
    r.context.Set(std::string("csrf"), std::string("t0ken"));
    return r;
  }

  // Puts a session in the store without a sign-in. Its user id is random and matches no account,
  // so a refusal caused by such sessions shows that they are counted by user name.
  void AddLiveSession(const std::string& username) {
    (void)store_->Set(randomID(), Session{.UserId = Uuid::NewRandom().ToString(),
                                          .Username = username,
                                          .Role = "User",
                                          .Expires = clock_->Now() + SessionDuration,
                                          .GroupId = {}});
  }

  std::shared_ptr<Settings> good_settings_;
  std::shared_ptr<Settings> bad_settings_;
  // Stands still unless a test advances it, which lets expiry times be compared exactly.
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<SessionStore> store_;
  std::shared_ptr<AttemptGuard> guard_;
  std::shared_ptr<UserDBRepo> repo_;
  std::shared_ptr<const TrustedProxies> proxies_;
  std::shared_ptr<AuthController> controller_;
};

// What the guard must hold for the client afterwards. A row that is not blocked starts with one
// failure, so untouched means a count of 1, an added failure means 2 and cleared means no record.
// A blocked row starts with 5 and must stay there.
enum class GuardAfter { kUntouched, kFailureAdded, kCleared };

struct SignInCase {
  std::string name;
  // The stored account and what stands before the submission.
  std::string status = "Active";
  std::string role = "User";
  std::string stored_hash = {};  // empty: the hash of kPassword
  bool blocked = false;          // five failures from the client address
  int live_sessions = 0;         // of the stored user name
  // Selects which settings the controller gets: true for the key in good.env, false for the one in
  // bad.env.
  bool aes_usable = true;
  // The submission.
  std::string method = "POST";
  std::string path = "/Tovarel/auth/login";
  std::string username = "ada@example.com";
  std::string password = kPassword;
  std::string remote_addr = "192.0.2.10:5000";
  // Left empty, the request carries no X-Forwarded-For header at all.
  std::string forwarded_for = {};
  // What must follow.
  int reply = 200;
  std::string location = {};      // exact, or the prefix when it ends in "?id="
  std::string page_message = {};  // the sign-in page with this message
  // Written without the final newline, which the check adds.
  std::string plain_text = {};
  // The address the request must be attributed to. It is used to seed the guard, to read it back
  // and to check the login log entry.
  std::string client = "192.0.2.10";
  GuardAfter guard = GuardAfter::kUntouched;
  // Also decides whether the row counts as signed in, and with that whether a cookie, a new
  // session and a log entry are expected.
  std::string login_as = {};  // the one login log entry; empty: none
  std::string log_line = {};
};

TEST_F(AuthControllerTest, SubmissionOutcomes) {
  const std::string invalid = "Invalid login";
  // The rows also fix the order of the checks. A blocked address with empty fields gets 429, so
  // the block is looked at before the fields. Empty fields, a draft account and a full set of
  // sessions leave the guard untouched, whereas a wrong password, an unknown user and a locked or
  // deleted account add a failure. Where a role is sent depends on the role and on the page:
  // Cashier ends at the customer home from both pages, User at a different home from each.
  const std::vector<SignInCase> cases = {
      {.name = "blocked address, right password",
       .blocked = true,
       .reply = 429,
       .plain_text = "Too many login attempts. Try again later."},
      {.name = "empty password",
       .password = "",
       .page_message = "Username and password cannot be empty"},
      {.name = "empty user name",
       .username = "",
       .page_message = "Username and password cannot be empty"},
      {.name = "blocked address, empty fields",
       .blocked = true,
       .username = "",
       .password = "",
       .reply = 429,
       .plain_text = "Too many login attempts. Try again later."},
      {.name = "blocked address, wrong password",
       .blocked = true,
       .password = "wrong",
       .reply = 429,
       .plain_text = "Too many login attempts. Try again later."},
      // HEAD asks for the page's headers: never a submission, even with fields in the query.
      {.name = "HEAD shows the page",
       .method = "HEAD",
       .password = "wrong",
       .page_message = "name=\"username\""},
      {.name = "HEAD from a blocked address shows the page",
       .blocked = true,
       .method = "HEAD",
       .password = "wrong",
       .page_message = "name=\"username\""},
      {.name = "unknown user",
       .username = "bob@example.com",
       .page_message = invalid,
       .guard = GuardAfter::kFailureAdded,
       .log_line = "Login error: invalid username/password"},
      {.name = "wrong password",
       .password = "Corr3ct-horsf",
       .page_message = invalid,
       .guard = GuardAfter::kFailureAdded,
       .log_line = "Login error: invalid username/password"},
      {.name = "stored value is not a bcrypt hash",
       .stored_hash = "plain-text-password",
       .password = "plain-text-password",
       .page_message = invalid,
       .guard = GuardAfter::kFailureAdded},
      {.name = "locked account",
       .status = "Locked",
       .page_message = invalid,
       .guard = GuardAfter::kFailureAdded,
       .log_line = "Login error: invalid login credentials"},
      {.name = "deleted account",
       .status = "Deleted",
       .page_message = invalid,
       .guard = GuardAfter::kFailureAdded,
       .log_line = "Login error: invalid login credentials"},
      {.name = "draft account goes to the password page",
       .status = "Draft",
       .reply = 303,
       .location = "/Tovarel/account/reset-password?id=",
       .log_line = "Account in draft status for user: ada@example.com"},
      {.name = "draft account without a usable AES key",
       .status = "Draft",
       .aes_usable = false,
       .reply = 500,
       .plain_text = "Internal server error",
       .log_line = "Encryption error:"},
      {.name = "active account signs in without a usable AES key",
       .aes_usable = false,
       .reply = 303,
       .location = "/Tovarel/customer/home",
       .guard = GuardAfter::kCleared,
       .login_as = "User"},
      {.name = "two live sessions",
       .live_sessions = 2,
       .page_message = "This account login session exist in 2 devices"},
      {.name = "two live sessions, name typed in other letter case",
       .live_sessions = 2,
       .username = "ADA@Example.com",
       .page_message = "This account login session exist in 2 devices"},
      {.name = "one live session leaves room",
       .live_sessions = 1,
       .reply = 303,
       .location = "/Tovarel/customer/home",
       .guard = GuardAfter::kCleared,
       .login_as = "User"},
      {.name = "SA through the customer page",
       .role = "SA",
       .reply = 303,
       .location = "/Tovarel/admin/manage-user",
       .guard = GuardAfter::kCleared,
       .login_as = "Super Admin"},
      {.name = "SA through the staff page",
       .role = "SA",
       .path = "/Tovarel/auth/admin-login",
       .reply = 303,
       .location = "/Tovarel/admin/manage-user",
       .guard = GuardAfter::kCleared,
       .login_as = "Super Admin"},
      {.name = "Admin through the customer page",
       .role = "Admin",
       .reply = 303,
       .location = "/Tovarel/admin/home",
       .guard = GuardAfter::kCleared,
       .login_as = "Admin"},
      {.name = "Admin through the staff page",
       .role = "Admin",
       .path = "/Tovarel/auth/admin-login",
       .reply = 303,
       .location = "/Tovarel/admin/home",
       .guard = GuardAfter::kCleared,
       .login_as = "Admin"},
      {.name = "User through the customer page",
       .reply = 303,
       .location = "/Tovarel/customer/home",
       .guard = GuardAfter::kCleared,
       .login_as = "User",
       .log_line = "Login successful for user: ada@example.com with role: User"},
      {.name = "User through the staff page",
       .path = "/Tovarel/auth/admin-login",
       .reply = 303,
       .location = "/Tovarel/admin/home",
       .guard = GuardAfter::kCleared,
       .login_as = "User"},
      {.name = "other role through the customer page",
       .role = "Cashier",
       .reply = 303,
       .location = "/Tovarel/customer/home",
       .guard = GuardAfter::kCleared,
       .login_as = "User",
       .log_line = "Login successful for user: ada@example.com with role: Cashier"},
      {.name = "other role through the staff page",
       .role = "Cashier",
       .path = "/Tovarel/auth/admin-login",
       .reply = 303,
       .location = "/Tovarel/customer/home",
       .guard = GuardAfter::kCleared,
       .login_as = "User",
       .log_line = "Login successful for user: ada@example.com with role: Cashier"},
      {.name = "behind a trusted proxy the forwarded client counts",
       .remote_addr = "127.0.0.1:41000",
       .forwarded_for = "6.6.6.6, 198.51.100.7:1234",
       .reply = 303,
       .location = "/Tovarel/customer/home",
       .client = "198.51.100.7",
       .guard = GuardAfter::kCleared,
       .login_as = "User"},
      {.name = "behind a trusted proxy a failure counts for the forwarded client",
       .password = "nope",
       .remote_addr = "[::1]:41000",
       .forwarded_for = "198.51.100.7",
       .page_message = invalid,
       .client = "198.51.100.7",
       .guard = GuardAfter::kFailureAdded},
      {.name = "an untrusted peer cannot choose its address",
       .remote_addr = "203.0.113.5:41000",
       .forwarded_for = "198.51.100.7",
       .reply = 303,
       .location = "/Tovarel/customer/home",
       .client = "203.0.113.5",
       .guard = GuardAfter::kCleared,
       .login_as = "User"},
      {.name = "IPv6 peer without proxy",
       .password = "nope",
       .remote_addr = "[2001:db8::7]:41000",
       .page_message = invalid,
       .client = "2001:db8::7",
       .guard = GuardAfter::kFailureAdded},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The database outlives a row, so its tables are emptied by hand; ResetMemory does the same
    // for the state held in memory.
    ExecSql(file_, "DELETE FROM LoginLogs; DELETE FROM Users");
    ResetMemory();
    const User account =
        AddAccount(c.status, c.role, c.stored_hash.empty() ? PasswordHash() : c.stored_hash);
    // Used in place of controller_ for this row. It is made after ResetMemory so that it shares
    // the store and guard that the checks below read.
    const auto controller = MakeController(c.aes_usable ? good_settings_ : bad_settings_);
    // One earlier failure, so that a cleared record and an added failure both show.
    for (int i = 0; i < (c.blocked ? 5 : 1); ++i) {
      ASSERT_TRUE(guard_->RegisterFail(c.client, c.username));
    }
    for (int i = 0; i < c.live_sessions; ++i) AddLiveSession("ada@example.com");
    const auto sessions_before = store_->size();

    http::Request r = Submission(c.method, c.path, c.username, c.password, c.remote_addr);
    if (!c.forwarded_for.empty()) r.headers.Add("X-Forwarded-For", c.forwarded_for);
    http::ResponseWriter w;
    // Must exist before the request is served, or the lines logged by the request would be missed.
    LogCapture log;
    ServeLogin(*controller, w, r);
    // Copied right after the request, so nothing logged by the later reads of the store and the
    // repository can reach the log checks.
    const std::string logged = log.Text();

    EXPECT_EQ(w.status(), c.reply);
    const std::string location = w.headers().GetOr("Location");
    // The id in the draft link is encrypted, so only the prefix can be compared as text. The rest
    // is decrypted and must give back the account id.
    if (c.location.ends_with("?id=")) {
      // Fatal on purpose: substr below throws when the location is shorter than the prefix.
      ASSERT_TRUE(location.starts_with(c.location)) << location;
      // The token is decrypted exactly as it stands in the URL, with no unescaping in between.
      auto opened = DecryptAES(*good_settings_, location.substr(c.location.size()));
      ASSERT_TRUE(opened.ok()) << opened.error().message();
      EXPECT_EQ(*opened, account.Id.ToString());
    } else {
      // A row without a location expects an empty one, so this also checks that pages and
      // plain-text replies do not redirect.
      EXPECT_EQ(location, c.location);
    }
    if (!c.page_message.empty()) {
      EXPECT_TRUE(Contains(w.headers().GetOr("Content-Type"), "text/html"));
      EXPECT_TRUE(Contains(w.body(), c.page_message)) << w.body();
      EXPECT_TRUE(Contains(w.body(), "t0ken"));  // the page keeps its CSRF token
    }
    if (!c.plain_text.empty()) {
      EXPECT_EQ(w.headers().GetOr("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.body(), c.plain_text + "\n");
    }

    const bool signed_in = !c.login_as.empty();
    const auto cookies = SessionCookies(w);
    // Compared with the count before the request, since some rows start with live sessions; a
    // refused sign-in must leave the number unchanged.
    EXPECT_EQ(store_->size(), sessions_before + (signed_in ? 1 : 0));
    if (signed_in) {
      ASSERT_EQ(cookies.size(), 1u);
      // The prefix "session_id=" is 11 characters long and the id takes the next 64. An id of
      // another length would make the rebuilt cookie below differ from the real one, so the
      // comparison covers the length as well.
      const std::string session_id = cookies[0].substr(11, 64);
      EXPECT_EQ(cookies[0],
                "session_id=" + session_id + "; Path=/Tovarel/; HttpOnly; Secure; SameSite=Lax");
      const auto found = store_->Get(session_id).value();
      const bool live = found.has_value();
      // The fallback to an empty Session avoids reading an optional that holds nothing; the
      // assertion on live then ends the test if the session was missing.
      const Session session = found.value_or(Session{});
      ASSERT_TRUE(live);
      EXPECT_EQ(session.UserId, account.Id.ToString());
      EXPECT_EQ(session.Username, "ada@example.com");  // stored, not as typed
      EXPECT_EQ(session.Role, c.role);
      // Exact equality works because the clock does not move while the request is served.
      EXPECT_EQ(session.Expires, clock_->Now() + SessionDuration);
      EXPECT_EQ(session.GroupId, "");
    } else {
      EXPECT_TRUE(cookies.empty());
    }

    // Looked up by address alone, although RegisterFail is also given the user name.
    const auto record = guard_->Record(c.client).value();
    switch (c.guard) {
      case GuardAfter::kUntouched:
        ASSERT_TRUE(record.has_value());
        // A refused attempt adds nothing: a blocked address stays at 5 even when its password was
        // wrong.
        EXPECT_EQ(record->Count, c.blocked ? 5 : 1);
        break;
      case GuardAfter::kFailureAdded:
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->Count, 2);
        break;
      case GuardAfter::kCleared:
        // The sign-in must also drop the failure registered before the request, not merely add
        // none.
        EXPECT_FALSE(record.has_value());
        break;
    }

    auto logs = repo_->GetLoginLogs(account.Id);
    ASSERT_TRUE(logs.ok()) << logs.error().message();
    // Fatal because the entry at index 0 is read next.
    ASSERT_EQ(logs->size(), signed_in ? 1u : 0u);
    if (signed_in) {
      EXPECT_EQ((*logs)[0].LoginAs, c.login_as);
      EXPECT_EQ((*logs)[0].IpAddress, c.client);
    }

    if (!c.log_line.empty()) {
      EXPECT_TRUE(Contains(logged, c.log_line)) << logged;
    }
    // Checked in both directions: the message must appear when the reply leads to the customer
    // home and must be absent for every other reply, including sign-ins that lead to an admin
    // page.
    EXPECT_EQ(Contains(logged, "Login successful"), location == "/Tovarel/customer/home") << logged;
    EXPECT_FALSE(Contains(logged, kPassword)) << logged;
    // The session id alone is enough to use the session, so it must stay out of the log just like
    // the password.
    for (const auto& cookie : cookies) EXPECT_FALSE(Contains(logged, cookie.substr(11, 64)));
  }
}

TEST_F(AuthControllerTest, GetShowsTheMatchingPageAndCountsNothing) {
  AddAccount("Active", "User", PasswordHash());
  // With one failure on record, both a cleared record and an added failure would show in the final
  // count.
  ASSERT_TRUE(guard_->RegisterFail("192.0.2.10", "ada@example.com"));
  for (const std::string path : {"/Tovarel/auth/login", "/Tovarel/auth/admin-login"}) {
    SCOPED_TRACE(path);
    // Credentials in the query of a GET never sign in.
    http::Request r = http::MakeRequest(
        "GET", path + "?username=ada@example.com&password=" + std::string(kPassword));
    r.remote_addr = "192.0.2.10:5000";
    // This token differs from the one in Submission and appears nowhere else in the request, so
    // finding it in the page proves that the page takes it from the context.
    r.context.Set(std::string("csrf"), std::string("t0ken-from-guard"));
    http::ResponseWriter w;
    ServeLogin(*controller_, w, r);

    EXPECT_EQ(w.status(), 200);
    const std::string& page = w.body();
    EXPECT_TRUE(Contains(page, "<title>Login"));
    EXPECT_TRUE(Contains(page, "value=\"t0ken-from-guard\""));
    EXPECT_TRUE(Contains(page, "name=\"csrf_token\""));
    EXPECT_TRUE(Contains(page, "name=\"username\""));
    EXPECT_TRUE(Contains(page, "name=\"password\""));
    // The heading must be present for the staff path and absent for the customer path; the
    // comparison tests both.
    EXPECT_EQ(Contains(page, "<h1>Staff sign in</h1>"), path.ends_with("admin-login"));
    EXPECT_FALSE(Contains(page, "alert"));
    EXPECT_TRUE(SessionCookies(w).empty());
  }
  EXPECT_EQ(store_->size(), 0u);
  ASSERT_TRUE(guard_->Record("192.0.2.10").value().has_value());
  EXPECT_EQ(guard_->Record("192.0.2.10").value()->Count, 1);
}

// Pins the limit from both sides: five wrong passwords in a row each get the ordinary page, and
// the next attempt gets 429.
TEST_F(AuthControllerTest, FifthFailureStillShowsThePageAndTheSixthIsRefused) {
  AddAccount("Active", "User", PasswordHash());
  for (int i = 1; i <= 5; ++i) {
    http::Request r = Submission("POST", "/Tovarel/auth/login", "ada@example.com", "wrong");
    http::ResponseWriter w;
    ServeLogin(*controller_, w, r);
    EXPECT_EQ(w.status(), 200) << i;
    EXPECT_TRUE(Contains(w.body(), "Invalid login")) << i;
    // Spreads the failures over four minutes and puts the sixth attempt one minute after the
    // fifth, so the guard must still count all of them after that time.
    clock_->Advance(std::chrono::minutes(1));
  }
  // Refused before any lane: a blocked address takes no place in the CPU lane's queue.
  http::Request r = Submission("POST", "/Tovarel/auth/login", "ada@example.com", kPassword);
  http::ResponseWriter w;
  // Calls Login itself, because ServeLogin would run any further steps and hide whether there were
  // some. The password is the right one, so the refusal can only come from the earlier failures.
  EXPECT_TRUE(controller_->Login(w, r).IsDone());
  EXPECT_EQ(w.status(), 429);
  EXPECT_EQ(store_->size(), 0u);
}

// Timeline in minutes: sessions made at 0 end at 30, the one made at 10 ends at 40. At 30 exactly
// both of Ada's sessions still count and a third sign-in is refused; one second later it succeeds.
TEST_F(AuthControllerTest, AnExpiredSessionFreesItsSlot) {
  AddAccount("Active", "User", PasswordHash());
  // Returns 303 when signed in and 200 when the page is shown again, here because two sessions are
  // live.
  auto sign_in = [&] {
    http::Request r = Submission("POST", "/Tovarel/auth/login", "ada@example.com", kPassword);
    http::ResponseWriter w;
    ServeLogin(*controller_, w, r);
    return w.status();
  };
  AddLiveSession("someone-else@example.com");  // expires with the first one
  ASSERT_EQ(sign_in(), 303);
  clock_->Advance(std::chrono::minutes(10));
  ASSERT_EQ(sign_in(), 303);

  clock_->Advance(std::chrono::minutes(20));  // the first session ends exactly now: still live
  EXPECT_EQ(sign_in(), 200);
  // One session of the other user and two of Ada's: the refused attempt neither added a session
  // nor swept any.
  EXPECT_EQ(store_->size(), 3u);

  clock_->Advance(std::chrono::seconds(1));
  EXPECT_EQ(sign_in(), 303);
  // The sweep removed both expired sessions, whoever they belonged to.
  EXPECT_EQ(store_->size(), 2u);
  EXPECT_EQ(store_->CountActiveLogin("ada@example.com").value(), 2);
}

TEST_F(AuthControllerTest, AFailedLoginLogEntryDoesNotStopTheSignIn) {
  AddAccount("Active", "Admin", PasswordHash());
  // With the table gone, writing the login entry fails while the account itself can still be read.
  ExecSql(file_, "DROP TABLE LoginLogs");
  http::Request r = Submission("POST", "/Tovarel/auth/admin-login", "ada@example.com", kPassword);
  http::ResponseWriter w;
  LogCapture log;
  ServeLogin(*controller_, w, r);
  EXPECT_EQ(w.status(), 303);
  EXPECT_EQ(w.headers().GetOr("Location"), "/Tovarel/admin/home");
  EXPECT_EQ(SessionCookies(w).size(), 1u);
  EXPECT_EQ(store_->size(), 1u);
  // The failure must leave a trace in the log, since the reply does not show it.
  EXPECT_TRUE(log.Contains("Failed to log login activity:")) << log.Text();
}

TEST_F(AuthControllerTest, SignOutRemovesOnlyTheSessionOfItsCookie) {
  // Both ids get the same session data, so a sign-out that removed sessions by user instead of by
  // id would take both and fail the fourth row.
  const Session ada{.UserId = Uuid::NewRandom().ToString(),
                    .Username = "ada@example.com",
                    .Role = "User",
                    .Expires = clock_->Now() + SessionDuration,
                    .GroupId = {}};
  const std::string first = randomID();
  const std::string second = randomID();
  ASSERT_TRUE(store_->Set(first, ada));
  ASSERT_TRUE(store_->Set(second, ada));

  struct Case {
    std::string name;
    bool admin;
    std::string cookie_header;  // empty: no Cookie header
    // The sessions expected after this row, not before it.
    std::vector<std::string> still_live;
    std::string method = "POST";
  };
  // The rows build on each other and must stay in this order: the fourth removes the first
  // session, the fifth repeats that without effect, and the last removes the second. The fourth
  // row sends two session_id cookies and only the one that comes first is signed out.
  const std::vector<Case> cases = {
      {"no cookie", false, "", {first, second}},
      {"HEAD only asks for the headers", false, "session_id=" + first, {first, second}, "HEAD"},
      {"unknown id", true, "session_id=" + randomID(), {first, second}},
      {"first id among other cookies",
       false,
       "csrf_token=x; session_id=" + first + "; session_id=" + second,
       {second}},
      {"already signed out", true, "session_id=" + first, {second}},
      {"second id from the staff page", true, "session_id=" + second, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request r = http::MakeRequest(
        c.method, c.admin ? "/Tovarel/auth/admin-logout" : "/Tovarel/auth/logout");
    if (!c.cookie_header.empty()) r.headers.Add("Cookie", c.cookie_header);
    http::ResponseWriter w;
    if (c.admin) {
      // AdminLogout and Logout are called without ServeInPlace, so a step handed on would not run;
      // IsDone checks that the reply is already complete.
      EXPECT_TRUE(controller_->AdminLogout(w, r).IsDone()) << "answered inline";
    } else {
      EXPECT_TRUE(controller_->Logout(w, r).IsDone()) << "answered inline";
    }
    EXPECT_EQ(w.status(), 303);
    EXPECT_EQ(w.headers().GetOr("Location"),
              c.admin ? "/Tovarel/auth/admin-login" : "/Tovarel/auth/login");
    EXPECT_FALSE(w.headers().Has("Set-Cookie"));  // the browser keeps its stale cookie
    // The size together with a lookup of each listed id shows that exactly these sessions remain.
    EXPECT_EQ(store_->size(), c.still_live.size());
    for (const auto& id : c.still_live) EXPECT_TRUE(store_->Get(id).value().has_value());
  }
}

TEST_F(AuthControllerTest, NotFoundPage) {
  http::Request r = http::MakeRequest("GET", "/Tovarel/account/not-found");
  http::ResponseWriter w;
  controller_->NotFound(w, r);
  // The page is an ordinary 200 reply; only its content says that something was not found.
  EXPECT_EQ(w.status(), 200);
  EXPECT_TRUE(Contains(w.body(), "<title>Not Found"));
}

// Only the exact method names GET and HEAD ask for the page; every other method, whatever its
// letter case, is a submission and counts when it fails.
TEST_F(AuthControllerTest, OnlyGetAndHeadShowThePage) {
  AddAccount("Active", "User", PasswordHash());
  struct Case {
    std::string method;
    bool submits;
  };
  // The fields travel in the query for each method, so the method name alone decides the outcome.
  // "post" in small letters is not special and submits like POST.
  const std::vector<Case> cases = {
      {"GET", false}, {"HEAD", false}, {"POST", true}, {"PATCH", true}, {"post", true}};
  // Counts across the rows, since the guard is not reset between them: 0, 0, 1, 2, 3. It stays
  // below the five failures that would turn the reply into 429.
  int failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    http::Request r = http::MakeRequest(
        c.method, "/Tovarel/auth/admin-login?username=ada@example.com&password=wrong-guess");
    r.remote_addr = "192.0.2.11:5000";
    r.context.Set(std::string("csrf"), std::string("t0ken"));
    http::ResponseWriter w;
    ServeLogin(*controller_, w, r);
    if (c.submits) ++failures;

    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(Contains(w.body(), "Invalid login"), c.submits) << w.body();
    const auto record = guard_->Record("192.0.2.11").value();
    // No record at all counts as zero, which is what the GET and HEAD rows expect.
    EXPECT_EQ(record ? record->Count : 0, failures);
  }
}

}  // namespace
}  // namespace tovarel
