// The assembled App over real sockets: one request per page, for the root mount and a prefix.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/app_fixture.hpp"
#include "support/browser.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

namespace tovarel {
namespace {

using test::Browser;
using test::HiddenFieldValue;
using test::HttpClient;
using test::PageTitle;
using test::Response;
using test::TestApp;

// Drives the assembled App with real HTTP requests and runs each test twice, with an empty base
// path and with "/Tovarel". The fixture starts an App with that prefix for each test and points a
// client at its port. Expected locations and links are then built by putting Base() before a
// route, while static files are expected without it. Cookie checks split a raw Set-Cookie line
// into attributes. The sign-in test uses a Browser of its own, because it needs the cookie of one
// visit sent with the next.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The attributes of a "Set-Cookie" line after its name=value, each trimmed.
std::vector<std::string> CookieAttributes(const std::string& line) {
  std::vector<std::string> attributes;
  std::size_t at = line.find(';');
  while (at != std::string::npos) {
    const std::size_t next = line.find(';', at + 1);
    // The piece runs from just past this semicolon to just before the next: in "a=1; Path=/" the
    // semicolon is at 3, so the piece starts at 4. After the last semicolon npos is passed as the
    // count and takes the rest.
    std::string part = line.substr(at + 1, next == std::string::npos ? next : next - at - 1);
    // A piece of nothing but spaces gives npos here, which erases it whole and leaves an empty
    // attribute.
    part.erase(0, part.find_first_not_of(' '));
    attributes.push_back(part);
    at = next;
  }
  return attributes;
}

// Compares whole attributes with their letter case, so "Path=/" does not match "Path=/Tovarel/",
// and text inside the cookie's own value is not considered.
bool HasAttribute(const std::string& line, const std::string& attribute) {
  for (const auto& found : CookieAttributes(line)) {
    if (found == attribute) return true;
  }
  return false;
}

class AppPagesTest : public ::testing::TestWithParam<std::string> {
 protected:
  AppPagesTest() : app_(test::TestAppOptions{.base_path = GetParam()}), client_(app_.port()) {}

  std::string Base() const { return GetParam(); }

  // Must stay declared before client_: members are built in this order, and client_ takes the port
  // of the running App.
  TestApp app_;
  HttpClient client_;
};

TEST_P(AppPagesTest, EveryPathWithoutARouteGoesToTheCustomerSignIn) {
  // Near misses count as unknown too: a real route with a slash added, a name that merely starts
  // like the static mount, and a query naming another page, which must not show up in the
  // redirect.
  std::vector<std::string> targets = {
      "/", "/favicon.ico", "/no/such/page", "/auth/login/", "/static-files", "/?next=/admin/home"};
  if (!Base().empty()) {
    // The prefix is part of every route but the few mounted at the root.
    for (const char* unprefixed : {"/auth/login", "/customer/home", "/oops/error"})
      targets.push_back(unprefixed);
    targets.push_back(Base());
    targets.push_back(Base() + "/");
    targets.push_back(Base() + "/no-such-page");
  }
  for (const auto& target : targets) {
    const Response reply = client_.Get(target);
    EXPECT_EQ(reply.status, 303) << target;
    EXPECT_EQ(reply.headers.GetOr("Location"), Base() + "/auth/login") << target;
    // The redirect itself issues no token; the cookie is expected from the sign-in page it leads
    // to.
    EXPECT_FALSE(reply.SetCookieLine("csrf_token")) << target;
  }
}

TEST_P(AppPagesTest, OpenPagesRenderWithTheirTitleAndPrefixedLinks) {
  struct Case {
    std::string path;
    std::string title;
    std::string heading;
  };
  const std::vector<Case> cases = {
      {"/oops/error", "Error", "Something went wrong"},
      {"/account/not-found", "Not Found", "Page not found"},
      {"/account/reset-success", "Password Reset Successfully", "Password set"},
  };
  for (const auto& c : cases) {
    const Response reply = client_.Get(Base() + c.path);
    ASSERT_EQ(reply.status, 200) << c.path << "\n" << reply.body;
    EXPECT_TRUE(Contains(reply.headers.GetOr("Content-Type"), "text/html")) << c.path;
    EXPECT_EQ(PageTitle(reply.body), c.title + " · Tovarel") << c.path;
    EXPECT_TRUE(Contains(reply.body, "<h1>" + c.heading + "</h1>")) << c.path;
    EXPECT_TRUE(Contains(reply.body, "href=\"" + Base() + "/auth/login\"")) << c.path;
    // The stylesheet link carries no prefix, in step with the root mount of the static files.
    EXPECT_TRUE(Contains(reply.body, "href=\"/static/css/site.css\"")) << c.path;
  }
}

TEST_P(AppPagesTest, StaticFilesAreServedFromTheRootWhateverThePrefix) {
  const Response css = client_.Get("/static/css/site.css");
  ASSERT_EQ(css.status, 200);
  EXPECT_EQ(css.headers.GetOr("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(css.body, test::ReadFile(test::SourcePath("public/css/site.css")));

  // The redirect adds the slash because the listing's links are relative: "css/" resolves to
  // "/static/css/" from "/static/", but to "/css/" from "/static".
  const Response bare = client_.Get("/static");
  EXPECT_EQ(bare.status, 301);
  EXPECT_EQ(bare.headers.GetOr("Location"), "/static/");

  const Response listing = client_.Get("/static/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_TRUE(Contains(listing.body, "href=\"css/\"")) << listing.body;

  const Response missing = client_.Get("/static/css/missing.css");
  EXPECT_EQ(missing.status, 404);
  // Below the static mount a missing file gets a plain 404, not the sign-in redirect of other
  // unknown paths.
  EXPECT_EQ(missing.body, "404 page not found\n");

  if (!Base().empty()) {
    EXPECT_EQ(client_.Get(Base() + "/static/css/site.css").status, 303);
  }
}

TEST_P(AppPagesTest, PathsWithDotSegmentsOrDoubledSlashesAreRedirectedToTheirCleanForm) {
  struct Case {
    std::string target;
    std::string location;
  };
  // The redirect comes even where the shortened path has no route. In the third case two of the
  // ".." use up "css" and "static", the last stops at the root, and "/etc/passwd" remains. In the
  // last case ".." drops "error" while the query stays.
  const std::vector<Case> cases = {
      {"/static/../static/css/site.css", "/static/css/site.css"},
      {"/static/./css//site.css", "/static/css/site.css"},
      {"/static/css/../../../etc/passwd", "/etc/passwd"},
      {Base() + "/auth/../auth/login", Base() + "/auth/login"},
      {Base() + "/customer//home", Base() + "/customer/home"},
      {Base() + "/oops/error/..?x=1", Base() + "/oops?x=1"},
  };
  for (const auto& c : cases) {
    const Response reply = client_.Get(c.target);
    EXPECT_EQ(reply.status, 301) << c.target;
    EXPECT_EQ(reply.headers.GetOr("Location"), c.location) << c.target;
  }
}

TEST_P(AppPagesTest, SignInPagesIssueTheCsrfCookieAndCarryTheSameTokenInTheForm) {
  struct Case {
    std::string path;
    std::string heading;
  };
  const std::vector<Case> cases = {{"/auth/login", "<h1>Sign in</h1>"},
                                   {"/auth/admin-login", "<h1>Staff sign in</h1>"}};
  for (const auto& c : cases) {
    // A new browser for each page, since a cookie kept from the first page would stop the second
    // from issuing one.
    Browser browser(app_.port());
    const Response page = browser.Get(Base() + c.path);
    ASSERT_EQ(page.status, 200) << c.path << "\n" << page.body;
    EXPECT_EQ(PageTitle(page.body), "Login · Tovarel") << c.path;
    EXPECT_TRUE(Contains(page.body, c.heading)) << c.path;

    const auto line = page.SetCookieLine("csrf_token");
    ASSERT_TRUE(line) << c.path;
    EXPECT_TRUE(HasAttribute(*line, "Path=" + Base() + "/")) << *line;
    EXPECT_TRUE(HasAttribute(*line, "SameSite=Strict")) << *line;
    EXPECT_FALSE(HasAttribute(*line, "HttpOnly")) << *line;  // page scripts read it
    const auto token = page.Cookie("csrf_token");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 43u) << *token;
    EXPECT_EQ(HiddenFieldValue(page.body, "csrf_token"), *token) << c.path;

    // A browser that holds the cookie keeps its token on the next visit.
    const Response again = browser.Get(Base() + c.path);
    EXPECT_FALSE(again.SetCookieLine("csrf_token")) << c.path;
    EXPECT_EQ(HiddenFieldValue(again.body, "csrf_token"), *token) << c.path;
  }
}

TEST_P(AppPagesTest, GuardedPagesTurnAwayCallersWithoutASession) {
  struct Case {
    std::string path;
    std::string sign_in;
  };
  const std::vector<Case> cases = {{"/customer/home", "/auth/login"},
                                   {"/admin/home", "/auth/admin-login"}};
  // Covers both ways of having no session: no cookie at all, and a cookie naming a session that
  // was not stored.
  const std::string unknown_session = "session_id=" + std::string(64, 'a');
  for (const auto& c : cases) {
    for (const std::string& cookie : {std::string(), unknown_session}) {
      http::Headers browser;
      if (!cookie.empty()) browser.Set("Cookie", cookie);
      const Response page = client_.Get(Base() + c.path, browser);
      EXPECT_EQ(page.status, 303) << c.path << " " << cookie;
      EXPECT_EQ(page.headers.GetOr("Location"), Base() + c.sign_in) << c.path;
      EXPECT_TRUE(page.SetCookies().empty()) << c.path;

      // Either header alone marks a scripted call. It gets a 401 because a script would follow a
      // redirect unnoticed and take the sign-in page for its answer.
      for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
               {"Accept", "application/json"}, {"X-Requested-With", "XMLHttpRequest"}}) {
        http::Headers script = browser;
        script.Set(name, value);
        const Response reply = client_.Send("POST", Base() + c.path, script);
        EXPECT_EQ(reply.status, 401) << c.path << " " << name;
        EXPECT_EQ(reply.body, "Unauthorized\n") << c.path;
        EXPECT_EQ(reply.headers.GetOr("Content-Type"), "text/plain; charset=utf-8") << c.path;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BasePaths, AppPagesTest, ::testing::Values("", "/Tovarel"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // Test names may not be empty or hold a slash, so "" becomes "Root" and
                           // "/Tovarel" loses its first character.
                           return info.param.empty() ? std::string("Root") : info.param.substr(1);
                         });

}  // namespace
}  // namespace tovarel
