/*
 * Checks how a Router picks a handler for a path and when it answers with a redirect or a 404
 * instead. Named handlers write their own name as the reply, MakeRouter fills a table with them,
 * and the parametrized test sends each target through ServeInPlace once per base path. Patterns
 * ending in a slash own a subtree, the others match one path, and a path is cleaned before a
 * handler may run. The later tests build small routers of their own, down to registrations that
 * must end the process.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovarel::http {
namespace {

// Each handler answers with its own pattern, so a reply tells which route took the request.
Handler Named(std::string name) {
  // The closure owns its copy of the text, so the handler outlives the call to Named and can be
  // copied along with a router.
  return [name = std::move(name)](ResponseWriter& w, Request&) { w.Write(name); };
}

Router MakeRouter(const std::string& base) {
  Router router;
  router.Handle("/static/", Named("static"));
  router.Handle("/ws", Named("ws"));
  // The catch-all is registered before longer patterns on purpose of the check: a router that took
  // the first match in order of registration would answer "root" for the login page.
  router.Handle("/", Named("root"));
  router.Handle(base + "/auth/login", Named("login"));
  router.Handle(base + "/admin/", Named("admin-tree"));
  router.Handle(base + "/admin/home", Named("admin-home"));
  router.Handle(base + "/admin/reports/", Named("reports-tree"));
  return router;
}

struct RouteCase {
  const char* target;
  int status;
  const char* expect;  // the route's name for 200, the Location for 301
};

// GoogleTest finds this overload by argument-dependent lookup and prints the target in a failure
// instead of the raw bytes of the struct.
void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.target; }

class RouterTest : public testing::TestWithParam<std::tuple<std::string, RouteCase>> {};

TEST_P(RouterTest, RoutesOrRedirects) {
  const auto& [base, c] = GetParam();
  const Router router = MakeRouter(base);
  // Targets written with "{B}" stand for the base path.
  auto with_base = [&base](std::string text) {
    // The search restarts at the front after each replacement, so the loop ends only because no
    // base contains "{B}" itself. An empty base simply removes the marker.
    for (std::size_t at; (at = text.find("{B}")) != std::string::npos;) text.replace(at, 3, base);
    return text;
  };
  Request r = MakeRequest("GET", with_base(c.target));
  ResponseWriter w;
  ServeInPlace(router, w, r);

  EXPECT_EQ(w.status(), c.status);
  if (c.status == 301) {
    EXPECT_EQ(w.headers().GetOr("Location"), with_base(c.expect));
    // A redirect carries no text; a body here would mean that a handler ran as well.
    EXPECT_EQ(w.body(), "");
  } else {
    EXPECT_EQ(w.body(), c.expect);
  }
}

// Combine crosses both bases with every case. As an example of cleaning,
// "/static/a%2F..%2F..%2Fsecret" decodes to "/static/a/../../secret"; the two ".." drop "a" and
// "static", which leaves "/secret". An escaped question mark must come back as %3F, since a bare
// one would start a query.
INSTANTIATE_TEST_SUITE_P(
    WithAndWithoutBasePath, RouterTest,
    testing::Combine(
        testing::Values(std::string(), std::string("/Tovarel")),
        testing::Values(
            // exact patterns match only themselves
            RouteCase{"{B}/auth/login", 200, "login"}, RouteCase{"{B}/auth/login/x", 200, "root"},
            RouteCase{"{B}/auth/login?next=1", 200, "login"}, RouteCase{"/ws", 200, "ws"},
            RouteCase{"/ws/x", 200, "root"},
            // subtree patterns take everything below them; the longest match wins
            RouteCase{"/static/", 200, "static"}, RouteCase{"/static/css/a.css", 200, "static"},
            RouteCase{"{B}/admin/", 200, "admin-tree"},
            RouteCase{"{B}/admin/other", 200, "admin-tree"},
            RouteCase{"{B}/admin/home", 200, "admin-home"},
            RouteCase{"{B}/admin/home/x", 200, "admin-tree"},
            RouteCase{"{B}/admin/reports/2024/may", 200, "reports-tree"},
            // "/" catches what nothing else takes
            RouteCase{"/", 200, "root"}, RouteCase{"/favicon.ico", 200, "root"},
            RouteCase{"{B}/unknown", 200, "root"},
            // a subtree pattern asked for without its slash
            RouteCase{"/static", 301, "/static/"}, RouteCase{"/static?v=2", 301, "/static/?v=2"},
            RouteCase{"{B}/admin/reports", 301, "{B}/admin/reports/"},
            // unclean paths are cleaned first, keeping the query
            RouteCase{"{B}/auth/./login", 301, "{B}/auth/login"},
            RouteCase{"{B}/x/../auth/login?a=1&b=%20", 301, "{B}/auth/login?a=1&b=%20"},
            RouteCase{"{B}//auth//login", 301, "{B}/auth/login"},
            RouteCase{"/static/../../etc/passwd", 301, "/etc/passwd"},
            RouteCase{"/static/%2e%2e/%2E%2E/etc/passwd", 301, "/etc/passwd"},
            RouteCase{"/static/a%2F..%2F..%2Fsecret", 301, "/secret"},
            RouteCase{"/static/a%2F%2Fb", 301, "/static/a/b"},
            RouteCase{"/static/./", 301, "/static/"},
            RouteCase{"/static/a%20b/../c%3Fd", 301, "/static/c%3Fd"},
            // a cleaned path is escaped again, so it cannot become a link to another host
            RouteCase{"/%5Cevil.example/./", 301, "/%5Cevil.example/"},
            RouteCase{"//evil.example/", 301, "/evil.example/"})));

TEST(Router, AnswersNotFoundWhenNothingMatches) {
  Router router;
  router.Handle("/only", Named("only"));
  router.Handle("/tree/", Named("tree"));

  // Near misses of both kinds: "/only/" adds a slash to an exact pattern, and "/treeish" shares
  // letters with "/tree/" but not the slash that bounds the subtree.
  for (const char* target : {"/", "/other", "/only/", "/treeish"}) {
    Request r = MakeRequest("GET", target);
    ResponseWriter w;
    ServeInPlace(router, w, r);
    EXPECT_EQ(w.status(), 404) << target;
    EXPECT_EQ(w.body(), "404 page not found\n") << target;
    EXPECT_EQ(w.headers().GetOr("Content-Type"), "text/plain; charset=utf-8");
  }
}

// "/a/../b" would reach the "/" handler if it were looked up as it stands. The redirect to the
// clean path comes first, for a POST as well.
TEST(Router, CleansBeforeAnyHandlerRuns) {
  bool ran = false;
  Router router;
  router.Handle("/", [&ran](ResponseWriter&, Request&) { ran = true; });

  Request r = MakeRequest("POST", "/a/../b");
  ResponseWriter w;
  ServeInPlace(router, w, r);
  EXPECT_FALSE(ran);
  EXPECT_EQ(w.status(), 301);
}

// The query stays as it was sent: "%41" must not turn into "A".
TEST(Router, HandlerSeesTheRequestAndItsMethodUntouched) {
  Router router;
  router.Handle("/echo", [](ResponseWriter& w, Request& r) {
    w.Write(r.method + " " + r.path + " " + r.raw_query);
  });
  Request r = MakeRequest("DELETE", "/echo?x=%41");
  ResponseWriter w;
  ServeInPlace(router, w, r);
  EXPECT_EQ(w.body(), "DELETE /echo x=%41");
}

// The redirect from "/docs" to "/docs/" applies only while "/docs" has no pattern of its own; here
// the exact route answers with 200.
TEST(Router, ExactAndSubtreePatternOfTheSameNameCoexist) {
  Router router;
  router.Handle("/docs", Named("exact"));
  router.Handle("/docs/", Named("tree"));
  for (const auto& [target, expect] :
       {std::pair{"/docs", "exact"}, std::pair{"/docs/", "tree"}, std::pair{"/docs/a", "tree"}}) {
    Request r = MakeRequest("GET", target);
    ResponseWriter w;
    Handler handler = router;  // a copy of the table, usable as a plain handler
    ServeInPlace(handler, w, r);
    EXPECT_EQ(w.status(), 200) << target;
    EXPECT_EQ(w.body(), expect) << target;
  }
}

using RouterDeathTest = testing::Test;

// The threadsafe style runs each death statement in a freshly started test process. The last
// argument of EXPECT_DEATH is a pattern matched against what the dying process wrote to standard
// error.
TEST_F(RouterDeathTest, RefusesFaultyRegistrations) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Router router;
        router.Handle("/a", Named("a"));
        router.Handle("/a", Named("again"));
      },
      "registered twice");
  EXPECT_DEATH(
      {
        Router router;
        router.Handle("", Named("empty"));
      },
      "empty pattern");
  EXPECT_DEATH(
      {
        Router router;
        router.Handle("relative", Named("x"));
      },
      "must begin with");
  EXPECT_DEATH(
      {
        Router router;
        router.Handle("/x", Handler{});
      },
      "no handler");
}

}  // namespace
}  // namespace tovarel::http
