/*
 * Drives the auth guard with hand-made requests and then looks at two things: whether the wrapped
 * handler ran, and what the response writer holds. AuthGuardTest repeats its tests for each base
 * path on a clock that moves only when told to, so session expiry is exact. Its Run method builds
 * a new guard for each request and leaves the verdict in reached and handed_on, which the tests
 * read afterwards. Separate tests cover a fixed base path, sessions kept in Redis, and the IsAjax
 * check that tells scripts from browsers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/redis_session_store.hpp"
#include "auth/session_store.hpp"
#include "base/clock.hpp"
#include "http/handler.hpp"
#include "middleware/auth.hpp"
#include "support/redis_server.hpp"
#include "web/context_keys.hpp"
#include "web/is_ajax.hpp"

namespace tovarel {
namespace {

using std::chrono::seconds;

// Which Cookie header the request carries. kExpired and kLive name sessions that SetUp stores;
// kUnknownId names an id that is not in the store.
enum class Caller { kNoCookie, kUnknownId, kExpired, kLive };
// Which header marks the caller as a script. kBrowser adds neither, and that absence is what earns
// a redirect or a plain text refusal instead of a 401 or JSON.
enum class Client { kBrowser, kXhr, kAcceptJson };
// What the guard should do. kLogin and kAdminLogin are both 303 and differ only in Location; the
// two forbidden outcomes are both 403 and differ in body and content type.
enum class Outcome { kPass, kLogin, kAdminLogin, kUnauthorized, kForbiddenText, kForbiddenJson };

// One row of the decision table. The role is written to the store only for kLive; in the other
// rows it just appears in the failure trace, and the expired session keeps the "SA" that SetUp
// gave it.
struct GuardCase {
  const char* path;  // below the base path
  Caller caller;
  const char* role;
  Client client;
  Outcome outcome;
};

// The parameter is the base path. GoogleTest makes a new fixture for each test, so a clock moved
// on or a session rewritten in one test does not reach the next.
class AuthGuardTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The expired session ended one second before the clock's present time, so it is stale without
  // any Advance; the live one ends exactly SessionDuration from now.
  void SetUp() override {
    (void)store->Set("live", {"id-1", "alice", "User", clock->Now() + SessionDuration, ""});
    (void)store->Set("expired", {"id-2", "bob", "SA", clock->Now() - seconds(1), ""});
  }

  // Runs the guard around a handler that notes what it was given.
  http::ResponseWriter Run(http::Request& request) {
    // A test may call Run many times, so both notes are cleared first. Otherwise a refusal that
    // follows a pass would still show reached as true.
    reached = false;
    handed_on = {};
    // Auth takes the store and base path and gives back a wrapper, which is then applied to the
    // handler. The session is copied out of the request context, so handed_on stays valid whatever
    // happens to the request.
    http::Handler guarded = Auth(store, base())([this](http::ResponseWriter&, http::Request& r) {
      reached = true;
      if (const auto* session = r.context.Get<Session>(kUserKey)) handed_on = *session;
    });
    http::ResponseWriter w;
    // Returns only when the request is finished, including work that a guard would hand to another
    // lane, so reached and the writer can be checked right away.
    http::ServeInPlace(guarded, w, request);
    return w;
  }

  const std::string& base() const { return GetParam(); }

  // Must stay declared before store: members are initialised in declaration order, and the store
  // is built with this clock.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<SessionStore> store = NewSessionStore(clock);
  bool reached = false;
  Session handed_on;
};

// Sends each row through the guard. All rows share one fixture, so what a row needs from the store
// is written just before its request.
TEST_P(AuthGuardTest, DecisionTable) {
  const std::vector<GuardCase> cases = {
      // No live session: browsers go to the matching sign-in page, scripts get 401.
      {"/customer/home", Caller::kNoCookie, "", Client::kBrowser, Outcome::kLogin},
      {"/admin/home", Caller::kNoCookie, "", Client::kBrowser, Outcome::kAdminLogin},
      {"/admin/add-user", Caller::kNoCookie, "", Client::kBrowser, Outcome::kAdminLogin},
      {"/notify-cust", Caller::kNoCookie, "", Client::kXhr, Outcome::kUnauthorized},
      {"/admin/home", Caller::kNoCookie, "", Client::kAcceptJson, Outcome::kUnauthorized},
      {"/customer/home", Caller::kUnknownId, "", Client::kBrowser, Outcome::kLogin},
      {"/admin/manage-user", Caller::kUnknownId, "", Client::kXhr, Outcome::kUnauthorized},
      {"/customer/home", Caller::kExpired, "SA", Client::kBrowser, Outcome::kLogin},
      {"/admin/get-all-user", Caller::kExpired, "SA", Client::kBrowser, Outcome::kAdminLogin},
      {"/admin/home", Caller::kExpired, "SA", Client::kAcceptJson, Outcome::kUnauthorized},
      // Unreserved paths take any live session, whatever its role.
      {"/customer/home", Caller::kLive, "User", Client::kBrowser, Outcome::kPass},
      {"/admin/home", Caller::kLive, "User", Client::kXhr, Outcome::kPass},
      {"/admin/get-pay-histories", Caller::kLive, "Admin", Client::kXhr, Outcome::kPass},
      {"/admin/confirm-payment", Caller::kLive, "Admin", Client::kBrowser, Outcome::kPass},
      {"/admin/login-log-list", Caller::kLive, "Admin", Client::kBrowser, Outcome::kPass},
      {"/admin/get-login-logs", Caller::kLive, "User", Client::kAcceptJson, Outcome::kPass},
      {"/notify-cust", Caller::kLive, "", Client::kXhr, Outcome::kPass},
      // Reserved paths: "SA" only, plain text for browsers and JSON for scripts.
      {"/admin/manage-user", Caller::kLive, "Admin", Client::kBrowser, Outcome::kForbiddenText},
      {"/admin/manage-user", Caller::kLive, "Admin", Client::kXhr, Outcome::kForbiddenJson},
      {"/admin/add-user", Caller::kLive, "User", Client::kAcceptJson, Outcome::kForbiddenJson},
      {"/admin/get-all-user", Caller::kLive, "Admin", Client::kXhr, Outcome::kForbiddenJson},
      {"/admin/delete-user", Caller::kLive, "Admin", Client::kBrowser, Outcome::kForbiddenText},
      {"/admin/invite-user", Caller::kLive, "User", Client::kBrowser, Outcome::kForbiddenText},
      {"/admin/update-user", Caller::kLive, "Admin", Client::kBrowser, Outcome::kForbiddenText},
      {"/x/admin/update-user/7", Caller::kLive, "Admin", Client::kXhr, Outcome::kForbiddenJson},
      {"/admin/manage-user", Caller::kLive, "sa", Client::kBrowser, Outcome::kForbiddenText},
      {"/admin/manage-user", Caller::kLive, "", Client::kBrowser, Outcome::kForbiddenText},
      {"/admin/manage-user", Caller::kLive, "SA", Client::kBrowser, Outcome::kPass},
      {"/admin/add-user", Caller::kLive, "SA", Client::kXhr, Outcome::kPass},
      {"/admin/update-user", Caller::kLive, "SA", Client::kBrowser, Outcome::kPass},
      {"/admin/get-all-user", Caller::kLive, "SA", Client::kAcceptJson, Outcome::kPass},
      {"/admin/delete-user", Caller::kLive, "SA", Client::kBrowser, Outcome::kPass},
      {"/admin/invite-user", Caller::kLive, "SA", Client::kBrowser, Outcome::kPass},
      // Equality tests compare the whole path.
      {"/admin/manage-user/", Caller::kLive, "Admin", Client::kBrowser, Outcome::kPass},
      {"/admin/add-users", Caller::kLive, "Admin", Client::kBrowser, Outcome::kPass},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " role=" + c.role +
                 " caller=" + std::to_string(static_cast<int>(c.caller)) +
                 " client=" + std::to_string(static_cast<int>(c.client)));
    // Overwrites the "live" session with this row's role, so that a role left by an earlier row
    // cannot decide this one.
    if (c.caller == Caller::kLive) {
      (void)store->Set("live", {"id-1", "alice", c.role, clock->Now() + SessionDuration, ""});
    }
    // The row's path goes below the base path: "/admin/home" is requested as "/Tovarel/admin/home"
    // in the second run of the suite.
    http::Request request = http::MakeRequest("POST", base() + c.path);
    switch (c.caller) {
      case Caller::kNoCookie:
        // The value is the id of a live session but the cookie has another name, so a guard that
        // looked at values alone would let this request through.
        request.headers.Add("Cookie", "other=live");
        break;
      case Caller::kUnknownId:
        request.headers.Add("Cookie", "session_id=nope");
        break;
      case Caller::kExpired:
        request.headers.Add("Cookie", "session_id=expired");
        break;
      case Caller::kLive:
        // The session cookie comes second, so the guard has to find it behind another pair in the
        // same header.
        request.headers.Add("Cookie", "theme=dark; session_id=live");
        break;
    }
    // At most one of these two headers is added, so each row shows that the one header is enough
    // by itself.
    if (c.client == Client::kXhr) request.headers.Add("X-Requested-With", "XMLHttpRequest");
    if (c.client == Client::kAcceptJson) request.headers.Add("Accept", "application/json");

    const http::ResponseWriter w = Run(request);
    // Checks both directions: the handler must run for kPass and must not run for any refusal.
    EXPECT_EQ(reached, c.outcome == Outcome::kPass);
    switch (c.outcome) {
      case Outcome::kPass:
        // The wrapped handler writes nothing, so any status or header found here would have come
        // from the guard.
        EXPECT_FALSE(w.header_written()) << "the guard adds nothing to a passed request";
        EXPECT_TRUE(w.headers().fields().empty());
        EXPECT_EQ(handed_on.Username, "alice");
        EXPECT_EQ(handed_on.Role, c.role);
        break;
      case Outcome::kLogin:
      case Outcome::kAdminLogin:
        EXPECT_EQ(w.status(), 303);
        // The redirect keeps the base path. With "/Tovarel", a browser without a session at
        // "/Tovarel/customer/home" is sent to "/Tovarel/auth/login", and at "/Tovarel/admin/home"
        // to "/Tovarel/auth/admin-login".
        EXPECT_EQ(w.headers().Get("Location"),
                  base() + (c.outcome == Outcome::kLogin ? "/auth/login" : "/auth/admin-login"));
        break;
      // Unlike the 403, this answer is plain text for both kinds of script, even one that asks for
      // JSON.
      case Outcome::kUnauthorized:
        EXPECT_EQ(w.status(), 401);
        EXPECT_EQ(w.body(), "Unauthorized\n");
        EXPECT_EQ(w.headers().Get("Content-Type"), "text/plain; charset=utf-8");
        break;
      case Outcome::kForbiddenText:
        EXPECT_EQ(w.status(), 403);
        EXPECT_EQ(w.body(), "Forbidden: Admins only\n");
        EXPECT_EQ(w.headers().Get("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(w.headers().Get("X-Content-Type-Options"), "nosniff");
        break;
      case Outcome::kForbiddenJson:
        EXPECT_EQ(w.status(), 403);
        // The newline at the end is part of the expected body, as in the plain text refusals.
        EXPECT_EQ(w.body(), "{\"message\":\"Forbidden: Admins only\"}\n");
        EXPECT_EQ(w.headers().Get("Content-Type"), "application/json");
        break;
    }
  }
}

// The context key has its own type, ctxKey, so the same word given as a plain string must find
// nothing.
TEST_P(AuthGuardTest, SessionIsFoundUnderItsOwnKeyOnly) {
  http::Request request = http::MakeRequest("GET", base() + "/customer/home");
  request.headers.Add("Cookie", "session_id=live");
  // Starts as true so that the test fails if the handler never runs and the lookups are never
  // made.
  bool under_plain_text = true;
  Session under_key;
  http::Handler guarded = Auth(store, base())([&](http::ResponseWriter&, http::Request& r) {
    // Tries both a std::string and a string literal, since the two are different key types.
    under_plain_text =
        r.context.Value(std::string("user")) != nullptr || r.context.Value("user") != nullptr;
    if (const auto* session = r.context.Get<Session>(ctxKey{"user"})) under_key = *session;
  });
  http::ResponseWriter w;
  http::ServeInPlace(guarded, w, request);
  EXPECT_FALSE(under_plain_text);
  EXPECT_EQ(under_key.UserId, "id-1");
  EXPECT_EQ(under_key.Username, "alice");
}

// Only the first session_id is looked up; the guard does not go on to a later one when the first
// is unknown.
TEST_P(AuthGuardTest, FirstSessionCookieCounts) {
  http::Request stale_first = http::MakeRequest("GET", base() + "/customer/home");
  // Two cookies in one header: "nope" comes first, so the request is redirected although a live id
  // follows.
  stale_first.headers.Add("Cookie", "session_id=nope; session_id=live");
  EXPECT_EQ(Run(stale_first).status(), 303);
  EXPECT_FALSE(reached);

  http::Request live_first = http::MakeRequest("GET", base() + "/customer/home");
  // Here the two cookies are separate header fields, and the field added first counts.
  live_first.headers.Add("Cookie", "session_id=live");
  live_first.headers.Add("Cookie", "session_id=nope");
  Run(live_first);
  EXPECT_TRUE(reached);
}

TEST_P(AuthGuardTest, SessionThatRunsOutIsRefusedAfterExpires) {
  http::Request request = http::MakeRequest("GET", base() + "/customer/home");
  request.headers.Add("Cookie", "session_id=live");
  // Lands exactly on Expires, because SetUp set it to the starting time plus SessionDuration. The
  // session still counts at that instant and is refused one second later.
  clock->Advance(SessionDuration);
  Run(request);
  EXPECT_TRUE(reached) << "still live at exactly Expires";
  clock->Advance(seconds(1));
  EXPECT_EQ(Run(request).headers().Get("Location"), base() + "/auth/login");
  EXPECT_FALSE(reached);
}

// A test name may not be empty or contain a slash, so the base paths "" and "/Tovarel" are given
// names of their own.
INSTANTIATE_TEST_SUITE_P(BasePaths, AuthGuardTest, ::testing::Values("", "/Tovarel"),
                         [](const auto& info) { return info.param.empty() ? "Root" : "Tovarel"; });

// The role is "Admin", not "SA", so reaching the handler means that the path was not treated as
// reserved.
TEST(AuthGuardBasePathTest, ReservedPathsAreTheOnesUnderTheBasePath) {
  auto clock = std::make_shared<ManualClock>();
  auto store = NewSessionStore(clock);
  (void)store->Set("s", {"id", "ann", "Admin", clock->Now() + SessionDuration, ""});
  bool reached = false;
  // The store is moved into the guard here, so the session has to be stored before this line.
  http::Handler guarded = Auth(
      std::move(store), "/Tovarel")([&](http::ResponseWriter&, http::Request&) { reached = true; });

  // This path lacks the base path and so differs from "/Tovarel/admin/manage-user", the whole path
  // that is compared.
  http::Request outside = http::MakeRequest("GET", "/admin/manage-user");
  outside.headers.Add("Cookie", "session_id=s");
  http::ResponseWriter w;
  http::ServeInPlace(guarded, w, outside);
  EXPECT_TRUE(reached) << "only BasePath + \"/admin/manage-user\" is reserved";

  reached = false;
  http::Request contained = http::MakeRequest("GET", "/elsewhere/admin/update-user");
  contained.headers.Add("Cookie", "session_id=s");
  http::ResponseWriter refused;
  http::ServeInPlace(guarded, refused, contained);
  EXPECT_FALSE(reached) << "update-user is a substring test anywhere in the path";
  EXPECT_EQ(refused.status(), 403);
}

// With the sessions in Redis the guard never looks up on the calling (I/O) thread: it hands the
// look-up, and the handler after it, to the blocking lane; and a Redis that cannot be asked is
// answered 503, never as signed out.
TEST(AuthGuardRedisTest, LooksUpOnTheBlockingLaneAndAnswers503WhenRedisIsDown) {
  test::RedisTestServer server;
  auto clock = std::make_shared<ManualClock>();
  auto store = std::make_shared<RedisSessionStore>(
      clock, redis::ConnectRedis(server.ClientOptions()).value());
  // Has to succeed, or the lookups below would fail for want of a session rather than show how the
  // guard works.
  ASSERT_TRUE(store->Set("s", {"id", "ann", "User", clock->Now() + SessionDuration, ""}));
  bool reached = false;
  http::Handler guarded =
      Auth(store, "")([&](http::ResponseWriter&, http::Request&) { reached = true; });

  http::Request request = http::MakeRequest("GET", "/customer/home");
  request.headers.Add("Cookie", "session_id=s");
  http::ResponseWriter first;
  // Calls the guard directly instead of through ServeInPlace, to see the hop it asks for before
  // anything carries it out.
  http::Next next = guarded(first, request);
  ASSERT_NE(next.hop(), nullptr);
  EXPECT_EQ(next.hop()->lane, http::Lane::kBlocking);
  EXPECT_FALSE(reached) << "nothing decided on the calling thread";
  http::ResponseWriter w;
  // Runs the same request to its end with a fresh writer. This pass shows that the session can be
  // read, so the 503 below comes from the stopped server.
  http::ServeInPlace(guarded, w, request);
  EXPECT_TRUE(reached);

  server.Stop();
  reached = false;
  http::ResponseWriter down;
  http::ServeInPlace(guarded, down, request);
  EXPECT_FALSE(reached);
  EXPECT_EQ(down.status(), 503);
  EXPECT_EQ(down.headers().GetOr("Retry-After"), "5");
  EXPECT_FALSE(down.headers().Has("Location")) << "not sent to sign in as if signed out";
}

TEST(IsAjaxTest, FirstValueComparedWhole) {
  // The headers are kept as an ordered list of pairs, not a map, because rows repeat a name and
  // the order decides the result.
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool ajax;
  };
  // Either header is enough. Names match in any case, but values must match exactly: a trailing
  // space or a second media type makes the answer false. With Accept sent as "text/html" and then
  // "application/json", only the first value is compared, so that is false too.
  const std::vector<Case> cases = {
      {{{"X-Requested-With", "XMLHttpRequest"}}, true},
      {{{"x-requested-with", "XMLHttpRequest"}}, true},
      {{{"ACCEPT", "application/json"}}, true},
      {{{"X-Requested-With", "xmlhttprequest"}}, false},
      {{{"X-Requested-With", "XMLHttpRequest "}}, false},
      {{{"Accept", "application/json, text/plain"}}, false},
      {{{"Accept", "Application/JSON"}}, false},
      {{{"Accept", "text/html"}, {"Accept", "application/json"}}, false},
      {{{"Accept", "text/html"}, {"X-Requested-With", "XMLHttpRequest"}}, true},
      {{{"X-Requested-With", "fetch"}, {"Accept", "application/json"}}, true},
      {{}, false},
  };
  for (const auto& c : cases) {
    http::Request request = http::MakeRequest("GET", "/");
    std::string label;
    for (const auto& [name, value] : c.headers) {
      request.headers.Add(name, value);
      // Collects the headers into the failure message, since the rows have no names.
      label += name + ": " + value + "; ";
    }
    EXPECT_EQ(IsAjax(request), c.ajax) << label;
  }
}

}  // namespace
}  // namespace tovarel
