// The guards of the route table through the assembled App, over real sockets: which guards stand
// in front of every route, and that no method that passes the CSRF guard without a token acts.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <string>
#include <vector>

#include "auth/security_guard.hpp"
#include "auth/session_store.hpp"
#include "repositories/pay_history_db.hpp"
#include "repositories/user_db.hpp"
#include "support/app_fixture.hpp"
#include "support/browser.hpp"
#include "support/http_client.hpp"
#include "support/smtp_server.hpp"

namespace tovarel {
namespace {

using test::Account;
using test::Browser;
using test::FormBody;
using test::HttpClient;
using test::Response;
using test::SmtpTestServer;
using test::TestApp;
using test::TestAppOptions;

constexpr char kBase[] = "/Tovarel";
constexpr char kPassword[] = "Initial1!";

http::Headers Script() {
  http::Headers headers;
  headers.Set("X-Requested-With", "XMLHttpRequest");
  headers.Set("Content-Type", "application/json");
  return headers;
}

// An App whose e-mails go to a real SMTP server, with a signed-in super administrator, a signed-in
// staff member and a customer account.
class AppGuardsTest : public ::testing::Test {
 protected:
  AppGuardsTest() : app_(Options(smtp_)) {
    root_ = app_.CreateAccount(
        Account{.email = "root@example.com", .password = kPassword, .role = "SA"});
    app_.CreateAccount(
        Account{.email = "staff@example.com", .password = kPassword, .role = "Admin"});
    ada_ = app_.CreateAccount(Account{.email = "ada@example.com", .password = kPassword});
    EXPECT_EQ(
        root_browser_.SignIn(app_.Path("/auth/admin-login"), "root@example.com", kPassword).status,
        303);
    EXPECT_EQ(staff_browser_.SignIn(app_.Path("/auth/admin-login"), "staff@example.com", kPassword)
                  .status,
              303);
  }

  static TestAppOptions Options(const SmtpTestServer& smtp) {
    TestAppOptions options;
    options.base_path = kBase;
    options.smtp_ca_file = smtp.ca_file().string();
    options.settings = {{"APP_ROOT_URL", "https://pay.example.com/Tovarel"},
                        {"APP_DEBUG", "true"},
                        {"EMAIL_HOST", "localhost"},
                        {"EMAIL_PORT", std::to_string(smtp.port())},
                        {"EMAIL_SENDER", "no-reply@example.com"},
                        {"EMAIL_BCC", "audit@example.com"}};
    return options;
  }

  std::shared_ptr<UserDBRepo> Users() { return NewUserDBRepo(app_.app().database()); }

  SmtpTestServer smtp_;
  TestApp app_;
  User root_;
  User ada_;
  Browser root_browser_{app_.port()};
  Browser staff_browser_{app_.port()};
};

// For every route: the guards that stand in front of it, each tried with a request that only that
// guard refuses. A route added without a row here fails, and so does a guard missing from a route.
TEST_F(AppGuardsTest, EveryRouteHasTheGuardsOfItsRow) {
  struct Row {
    std::string pattern;
    std::string sample;  // a path the pattern takes
    bool session;        // the session guard
    bool super_admin;    // reserved for role "SA"
    bool csrf;           // the CSRF guard
  };
  const std::string b = kBase;
  const std::vector<Row> rows = {
      {"/", "/", false, false, false},
      {"/static/", "/static/css/app.css", false, false, false},
      {"/ws", "/ws", false, false, false},
      {"/metrics", "/metrics", false, false, false},
      {b + "/ws-notify", b + "/ws-notify", false, false, false},
      {b + "/notify-cust", b + "/notify-cust", true, false, false},
      {b + "/oops/error", b + "/oops/error", false, false, false},
      {b + "/account/verify", b + "/account/verify", false, false, false},
      {b + "/account/reset-success", b + "/account/reset-success", false, false, false},
      {b + "/account/not-found", b + "/account/not-found", false, false, false},
      {b + "/account/reset-password", b + "/account/reset-password", false, false, false},
      {b + "/account/submit-reset-password", b + "/account/submit-reset-password", false, false,
       false},
      {b + "/auth/login", b + "/auth/login", false, false, true},
      {b + "/auth/admin-login", b + "/auth/admin-login", false, false, true},
      {b + "/auth/logout", b + "/auth/logout", false, false, true},
      {b + "/auth/admin-logout", b + "/auth/admin-logout", false, false, true},
      {b + "/customer/home", b + "/customer/home", true, false, false},
      {b + "/admin/home", b + "/admin/home", true, false, false},
      {b + "/admin/manage-user", b + "/admin/manage-user", true, true, false},
      {b + "/admin/get-all-user", b + "/admin/get-all-user", true, true, false},
      {b + "/admin/add-user", b + "/admin/add-user", true, true, true},
      {b + "/admin/update-user", b + "/admin/update-user", true, true, true},
      {b + "/admin/delete-user", b + "/admin/delete-user", true, true, true},
      {b + "/admin/invite-user", b + "/admin/invite-user", true, true, true},
      {b + "/admin/login-log-list", b + "/admin/login-log-list", true, false, true},
      {b + "/admin/get-login-logs", b + "/admin/get-login-logs", true, false, true},
      {b + "/admin/get-pay-histories", b + "/admin/get-pay-histories", true, false, true},
      {b + "/admin/confirm-payment", b + "/admin/confirm-payment", true, false, true},
      {b + "/admin/delete-all-histories", b + "/admin/delete-all-histories", true, false, true},
  };
  std::vector<std::string> listed;
  for (const Row& row : rows) listed.push_back(row.pattern);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, app_.app().router().Patterns());

  const std::string forbidden = R"({"message":"Forbidden: Admins only"})"
                                "\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    // Without a session: only the session guard answers a script 401 "Unauthorized".
    if (row.session) {
      HttpClient anonymous(app_.port());
      const Response refused = anonymous.Get(row.sample, Script());
      EXPECT_EQ(refused.status, 401);
      EXPECT_EQ(refused.body, "Unauthorized\n");
    }
    // A staff session reading with GET passes the CSRF guard: only the role test refuses it.
    if (row.session) {
      const Response staff = staff_browser_.Get(row.sample, Script());
      EXPECT_EQ(staff.status == 403 && staff.body == forbidden, row.super_admin) << staff.body;
    }
    // A super administrator posting without a token passes the session guard and the role test:
    // only the CSRF guard refuses it.
    const Response posted = root_browser_.Send("POST", row.sample, "{}", Script());
    EXPECT_EQ(posted.status == 403 && posted.body == "Invalid CSRF token\n", row.csrf)
        << posted.status << " " << posted.body;
  }
  EXPECT_TRUE(smtp_.Messages().empty());
  EXPECT_EQ(Users()->GetAll().value().size(), 3u);
}

// Only GET and HEAD pass the CSRF guard without a token, and neither acts: HEAD is answered as
// GET would be where the address has a page, and 405 with Allow where it has none. Every other
// method is refused without a token. Nothing changes whichever request comes.
TEST_F(AppGuardsTest, NoMethodActsWithoutTheToken) {
  auto payments = NewPayHistoryDBRepo(app_.app().database());
  ASSERT_TRUE(payments
                  ->AddPayHistory(PostPayHistory{.Id = Uuid::NewRandom(),
                                                 .Amount = 12.5,
                                                 .PayerMobile = "0712345678",
                                                 .UserId = root_.Id})
                  .ok());
  Browser customer(app_.port());
  ASSERT_EQ(customer.SignIn(app_.Path("/auth/login"), "ada@example.com", kPassword).status, 303);
  const std::string customer_session = *customer.cookie("session_id");

  const std::string sign_in_query = "?username=ada%40example.com&password=";
  struct Address {
    std::string target;
    std::string body;
    int head_status;  // what HEAD gets: the page, a redirect, or 405
    bool as_customer = false;
  };
  const std::string id_body = R"({"id":")" + ada_.Id.ToString() + R"("})";
  const std::vector<Address> addresses = {
      {"/auth/login" + sign_in_query + kPassword, "", 200},
      {"/auth/admin-login" + sign_in_query + "wrong", "", 200},
      {"/auth/logout", "", 303, true},
      {"/auth/admin-logout", "", 303},
      {"/admin/add-user",
       R"({"firstname":"Eve","lastname":"Head","email":"eve@example.com","role":"SA",)"
       R"("password":"Initial1!"})",
       200},
      {"/admin/update-user?Id=" + ada_.Id.ToString() +
           "&email=ada%40example.com&role=SA&firstname=Eve&lastname=Head",
       "", 200},
      {"/admin/delete-user", id_body, 405},
      {"/admin/invite-user", id_body, 405},
      {"/admin/confirm-payment", R"({"amount":"99","payer_mobile":"0700000000"})", 405},
      {"/admin/delete-all-histories", "", 405},
  };
  for (const Address& address : addresses) {
    for (const std::string method :
         {"HEAD", "OPTIONS", "TRACE", "PUT", "PATCH", "DELETE", "POST"}) {
      SCOPED_TRACE(method + " " + address.target);
      Browser& browser = address.as_customer ? customer : root_browser_;
      const Response reply =
          browser.Send(method, app_.Path(address.target), address.body, Script());
      if (method == "HEAD") {
        EXPECT_EQ(reply.status, address.head_status);
        if (reply.status == 405) {
          EXPECT_FALSE(reply.headers.GetOr("Allow").empty());
        }
      } else {
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.body, "Invalid CSRF token\n");
      }
      EXPECT_FALSE(reply.Cookie("session_id").has_value());

      EXPECT_FALSE(app_.app().attempts().Record("127.0.0.1").value().has_value());
      EXPECT_TRUE(app_.app().sessions().Get(customer_session).value().has_value());
      EXPECT_TRUE(
          app_.app().sessions().Get(*root_browser_.cookie("session_id")).value().has_value());
      const auto users = Users()->GetAll().value();
      EXPECT_EQ(users.size(), 3u);
      const User ada = Users()->FindByID(ada_.Id).value();
      EXPECT_EQ(ada.Role, "User");
      EXPECT_EQ(ada.FirstName, ada_.FirstName);
      EXPECT_EQ(payments->GetPayHistories(root_.Id).value().size(), 1u);
      EXPECT_TRUE(smtp_.Messages().empty());
    }
  }
}

}  // namespace
}  // namespace tovarel
