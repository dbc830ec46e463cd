/*
 * Calls the landing, error, password-reset-success, customer home and staff home handlers directly
 * and checks the status, headers and markup of their replies. The renderer reads the real views
 * under TOVAREL_SOURCE_DIR, so the expected strings break when the templates change their wording
 * or attributes. No router or guard runs here, so the tests of the two home pages put a session
 * into the request context under kUserKey before the call. Those tests then match the token in the
 * csrf_token cookie with the one in the page's data-csrf-token attribute.
 */
#include "controllers/home_controller.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controllers/user_controller.hpp"
#include "web/context_keys.hpp"

namespace tovarel {
namespace {

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The value of the one "csrf_token" cookie set on the reply; empty when none or several were set.
std::string CsrfCookieValue(const http::ResponseWriter& w) {
  std::string value;
  int found = 0;
  for (const std::string& header : w.headers().Values("Set-Cookie")) {
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    if (header.rfind("csrf_token=", 0) != 0) continue;
    ++found;
    // The prefix is 11 characters long, so "csrf_token=abc; Path=/" has its semicolon at 14 and
    // gives the 3 characters "abc". Without a semicolon the length is still huge and substr takes
    // the rest of the header.
    value = header.substr(11, header.find(';') - 11);
  }
  return found == 1 ? value : std::string();
}

std::shared_ptr<const Renderer> RealRenderer(std::string base_path) {
  return std::make_shared<Renderer>(std::move(base_path),
                                    std::filesystem::path(TOVAREL_SOURCE_DIR) / "app" / "views");
}

// The role is the caller's choice, so the staff test builds its "Admin" session here too.
Session Customer(std::string username, std::string role) {
  Session session;
  session.UserId = "3f2b1c9e-7a41-4d0e-9b8a-2c6d5e4f3a21";
  session.Username = std::move(username);
  session.Role = std::move(role);
  return session;
}

TEST(HomeControllerTest, LandingRedirectsToTheCustomerSignIn) {
  // The list holds C strings, and each becomes a std::string so that base + "/" concatenates. An
  // empty base expects "/auth/login", the other "/Tovarel/auth/login".
  for (const std::string base : {"", "/Tovarel"}) {
    for (const char* method : {"GET", "POST"}) {
      HomeController home(RealRenderer(base));
      http::Request r = http::MakeRequest(method, base + "/");
      http::ResponseWriter w;
      home.Landing(w, r);
      // 303 makes the client fetch the new address with GET, so a POST to the landing page is not
      // repeated at the sign-in page.
      EXPECT_EQ(w.status(), 303);
      EXPECT_EQ(w.headers().GetOr("Location"), base + "/auth/login");
    }
  }
}

TEST(HomeControllerTest, SmallPagesRenderWithTheirTitlesAndLayouts) {
  const auto renderer = RealRenderer("/Tovarel");
  HomeController home(renderer);
  UserControllerParts parts;
  parts.renderer = renderer;  // ResetSuccess needs only the renderer
  UserController users(std::move(parts));
  // The path matches no page on purpose: the handlers are called directly, so nothing is routed by
  // it.
  http::Request r = http::MakeRequest("GET", "/Tovarel/x");

  http::ResponseWriter error_page;
  home.DefaultError(error_page, r);
  EXPECT_EQ(error_page.status(), 200);
  EXPECT_TRUE(Contains(error_page.body(), "<title>Error · Tovarel</title>"));
  EXPECT_TRUE(Contains(error_page.body(), "layout-public"));
  EXPECT_TRUE(Contains(error_page.body(), "href=\"/Tovarel/auth/login\""));

  http::ResponseWriter reset_success;
  users.ResetSuccess(reset_success, r);
  EXPECT_EQ(reset_success.status(), 200);
  EXPECT_TRUE(
      Contains(reset_success.body(), "<title>Password Reset Successfully · Tovarel</title>"));
  EXPECT_TRUE(Contains(reset_success.body(), "layout-auth"));
  EXPECT_TRUE(Contains(reset_success.body(), "href=\"/Tovarel/auth/login\""));
}

TEST(HomeControllerTest, CustomerHomeShowsTheSessionAndCarriesAFreshToken) {
  HomeController home(RealRenderer("/Tovarel"));
  std::string previous_token;
  // The first visit compares its token with an empty string, which holds once the token is known
  // to be non-empty. The second visit is the one that shows a token is not reused.
  for (int visit = 0; visit < 2; ++visit) {
    http::Request r = http::MakeRequest("GET", "/Tovarel/customer/home");
    // Any role the session guard lets through gets the customer page here.
    r.context.Set(kUserKey, Customer("<ana>", "SA"));
    http::ResponseWriter w;
    home.Index(w, r);

    ASSERT_EQ(w.status(), 200) << w.body();
    EXPECT_TRUE(Contains(w.body(), "<title>Home · Tovarel</title>"));
    EXPECT_TRUE(Contains(w.body(), "layout-public"));
    EXPECT_TRUE(Contains(w.body(), "Welcome, &lt;ana&gt;"));
    EXPECT_TRUE(Contains(w.body(), "Signed in as <strong>&lt;ana&gt;</strong>"));
    EXPECT_TRUE(Contains(w.body(), "href=\"/Tovarel/auth/logout\""));
    EXPECT_TRUE(Contains(w.body(), "data-admin-id=\"passenger\""));

    const std::string token = CsrfCookieValue(w);
    // Stops here because an empty token would turn the next check into a search for an empty
    // attribute.
    ASSERT_FALSE(token.empty()) << "no csrf_token cookie on visit " << visit;
    EXPECT_TRUE(Contains(w.body(), "data-csrf-token=\"" + token + "\""));
    EXPECT_NE(token, previous_token);
    previous_token = token;
  }
}

TEST(HomeControllerTest, StaffHomeSaysWhoIsSignedInAndCarriesAFreshToken) {
  HomeController home(RealRenderer(""));
  http::Request r = http::MakeRequest("POST", "/admin/home");
  r.context.Set(kUserKey, Customer("boris", "Admin"));
  http::ResponseWriter w;
  home.AdminIndex(w, r);

  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_TRUE(Contains(w.body(), "<title>Welcome · Tovarel Staff</title>"));
  EXPECT_FALSE(Contains(w.body(), "href=\"/admin/manage-user\"")) << "only for role SA";
  EXPECT_TRUE(Contains(w.body(), "href=\"/auth/admin-logout\""));
  // The top bar names the signed-in account and its role; the page keys its kept payments by it.
  EXPECT_TRUE(Contains(w.body(), "Signed in as <strong>boris</strong>"));
  EXPECT_TRUE(Contains(w.body(), "Administrator"));
  // Only the presence of the attribute is checked, not its value.
  EXPECT_TRUE(Contains(w.body(), "data-user-id=\""));
  EXPECT_FALSE(Contains(w.body(), "passenger"));
  const std::string token = CsrfCookieValue(w);
  ASSERT_FALSE(token.empty());
  EXPECT_TRUE(Contains(w.body(), "data-csrf-token=\"" + token + "\""));
  for (const std::string& header : w.headers().Values("Set-Cookie")) {
    // With an empty base path the cookies must cover the whole site. Searching for "Path=/" alone
    // would also accept "Path=/admin", so the slash must be followed by a semicolon or end the
    // header.
    EXPECT_TRUE(Contains(header, "Path=/;") || header.ends_with("Path=/")) << header;
  }
}

}  // namespace
}  // namespace tovarel
