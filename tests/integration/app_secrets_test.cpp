// Secrets never leave the process: with canary values for the settings' secrets, a user's
// passwords and a session id, every route of the table is driven with and without a session,
// through its success and failure paths (wrong password, bad input, a relay that is not there),
// and no canary appears in the log or in any reply's status line, headers or body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/session_store.hpp"
#include "base/logger.hpp"
#include "crypto/crypto_helper.hpp"
#include "support/app_fixture.hpp"
#include "support/browser.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"
#include "support/server_fixtures.hpp"
#include "support/smtp_server.hpp"

namespace tovarel {
namespace {

using test::Account;
using test::Browser;
using test::Response;

constexpr const char* kAesKey = "CanaryAesKey-9f3c1d7e5b2a804c6e7";  // 32 bytes
constexpr const char* kEmailPassword = "CanaryEmailPassword-41d7";
constexpr const char* kMailjetSecret = "CanaryMailjetSecret-8e02";
constexpr const char* kDbPassword = "CanaryDbPassword-c5a9";
constexpr const char* kNotifyToken = "CanaryNotifyToken-7b16";
constexpr const char* kMetricsToken = "CanaryMetricsToken-2f84";
// Passwords are at most 12 characters long.
constexpr const char* kUserPassword = "Cnry-User1!x";
constexpr const char* kWrongPassword = "Cnry-Wrong3!";
constexpr const char* kNewPassword = "Cnry-New2!xy";
// A session id of the server's own form: 64 lower-case hexadecimal digits.
constexpr const char* kSessionId =
    "5ec2e75e55104d1dcafe5ec2e75e55104d1dcafe5ec2e75e55104d1dcafe0001";

const std::vector<std::string>& Canaries() {
  static const std::vector<std::string> canaries = {
      kAesKey,       kEmailPassword, kMailjetSecret, kDbPassword,  kNotifyToken,
      kMetricsToken, kUserPassword,  kWrongPassword, kNewPassword, kSessionId};
  return canaries;
}

// The reply as it came over the wire, near enough: status line, every header, the body.
std::string WholeReply(const Response& reply) {
  std::string text = std::to_string(reply.status) + " " + reply.reason + "\n";
  for (const auto& [name, value] : reply.headers.fields()) text += name + ": " + value + "\n";
  return text + "\n" + reply.body;
}

class AppSecretsTest : public ::testing::Test {
 protected:
  AppSecretsTest()
      : smtp_(test::SmtpServerOptions{
            .auth_methods = {"PLAIN", "LOGIN"}, .user = "mailer", .password = kEmailPassword}),
        app_(Options()) {
    root_ = app_.CreateAccount(
        Account{.email = "root@example.com", .password = kUserPassword, .role = "SA"});
    pending_ = app_.CreateAccount(
        Account{.email = "pending@example.com", .password = kUserPassword, .status = "Pending"});
    victim_ = app_.CreateAccount(Account{.email = "victim@example.com", .password = kUserPassword});
  }

  test::TestAppOptions Options() {
    return test::TestAppOptions{
        .settings = {{"AES_KEY", kAesKey},
                     {"APP_ROOT_URL", "https://pay.example.com"},
                     {"APP_DEBUG", "false"},
                     {"DB_PASSWORD", kDbPassword},
                     {"NOTIFY_TOKEN", kNotifyToken},
                     {"METRICS_TOKEN", kMetricsToken},
                     {"EMAIL_HOST", "localhost"},
                     {"EMAIL_PORT", std::to_string(smtp_.port())},
                     {"EMAIL_LOGIN", "mailer"},
                     {"EMAIL_PASSWORD", kEmailPassword},
                     {"EMAIL_SENDER", "no-reply@example.com"},
                     // Nobody listens there: every Mailjet e-mail fails.
                     {"MAILJET_EMAIL_HOST", "localhost"},
                     {"MAILJET_EMAIL_PORT", std::to_string(test::FreeLocalPort())},
                     {"MAILJET_API_KEY", "mailjet-key"},
                     {"MAILJET_SECRET_KEY", kMailjetSecret},
                     {"MAILJET_EMAIL_SENDER", "mailjet@example.com"}},
        .smtp_ca_file = smtp_.ca_file().string()};
  }

  // The canary session, stored again before each request since a sign-out ends it.
  void PlantSession() {
    Session session;
    session.UserId = root_.Id.ToString();
    session.Username = root_.Username;
    session.Role = root_.Role;
    session.Expires = app_.clock().Now() + SessionDuration;
    ASSERT_TRUE(app_.app().sessions().Set(kSessionId, session));
  }

  void Check(const Response& reply, const std::string& what) {
    const std::string text = WholeReply(reply);
    for (const std::string& canary : Canaries()) {
      EXPECT_EQ(text.find(canary), std::string::npos)
          << canary << " in the reply to " << what << ":\n"
          << text;
    }
    ++replies_;
  }

  LogCapture log_;  // before the App: its start-up lines count too
  test::SmtpTestServer smtp_;
  test::TestApp app_;
  User root_, pending_, victim_;
  int replies_ = 0;
};

TEST_F(AppSecretsTest, NoCanaryInTheLogOrAnyReplyOfAnyRoute) {
  const std::string sealed_pending =
      EncryptAES(app_.app().settings(), pending_.Id.ToString()).value();

  // A signed-in browser: the canary session and the CSRF token its home page issues.
  Browser signed_in(app_.port());
  signed_in.set_cookie("session_id", kSessionId);
  PlantSession();
  Check(signed_in.Get("/customer/home"), "the home page");
  const std::string token = signed_in.cookie("csrf_token").value_or("");
  ASSERT_FALSE(token.empty());

  const std::string form = test::FormBody({{"username", "root@example.com"},
                                           {"password", kUserPassword},
                                           {"password2", kUserPassword},
                                           {"Id", sealed_pending},
                                           {"csrf_token", token}});
  const std::string json =
      std::string(R"({"email":"new@example.com","firstname":"New","lastname":"User",)") +
      R"("role":"User","status":"Active","password":")" + kUserPassword + R"(","id":")" +
      victim_.Id.ToString() + R"(","amount2dp":1.5,"mobile":"0712","Type":"probe"})";
  const std::string broken_json = std::string(R"({"password":")") + kUserPassword + "\",";

  struct Call {
    std::string method;
    std::string query;
    std::string body;
    std::string content_type;
  };
  const std::vector<Call> calls = {
      {"GET", "", "", ""},
      {"GET", "?id=" + victim_.Id.ToString() + "&Id=" + sealed_pending, "", ""},
      {"POST", "", form, "application/x-www-form-urlencoded"},
      {"POST", "", json, "application/json"},
      {"POST", "", broken_json, "application/json"},
      {"PUT", "", json, "application/json"},
      {"DELETE", "", "", ""},
  };

  const auto& patterns = app_.app().router().PatternsInOrder();
  ASSERT_GT(patterns.size(), 20u);
  for (const std::string& pattern : patterns) {
    // A pattern for a whole tree is asked for a path inside it.
    const std::string path =
        pattern.size() > 1 && pattern.back() == '/' ? pattern + "css/none.css" : pattern;
    for (const Call& call : calls) {
      for (const bool with_session : {false, true}) {
        http::Headers headers;
        if (!call.content_type.empty()) headers.Set("Content-Type", call.content_type);
        headers.Set("X-Requested-With", "XMLHttpRequest");
        // The notification and metrics tokens, right and wrong.
        headers.Set("Authorization",
                    std::string("Bearer ") + (with_session ? kNotifyToken : kMetricsToken));
        const std::string what =
            call.method + " " + path + call.query + (with_session ? " signed in" : " anonymous");
        if (with_session) {
          PlantSession();
          headers.Set("X-CSRF-Token", token);
          signed_in.set_cookie("session_id", kSessionId);  // a sign-in on the way replaced it
          signed_in.set_cookie("csrf_token", token);
          Check(signed_in.Send(call.method, path + call.query, call.body, headers), what);
        } else {
          test::HttpClient anonymous(app_.port());
          Check(anonymous.Send(call.method, path + call.query, headers, call.body), what);
        }
      }
    }
  }

  // The paths that the table alone does not reach: both sign-in pages with the right and a wrong
  // password, a new password set through its link (its e-mail goes through the main relay, which
  // signs in with EMAIL_PASSWORD), an invitation, and the tokens read where they are right.
  for (const char* page : {"/auth/login", "/auth/admin-login"}) {
    Browser visitor(app_.port());
    Check(visitor.SignIn(page, "root@example.com", kWrongPassword), "a wrong password");
    Check(visitor.SignIn(page, "root@example.com", kUserPassword), "a right password");
    Check(visitor.Get("/customer/home"), "the home page after signing in");
  }
  const User pending_again = app_.CreateAccount(
      Account{.email = "again@example.com", .password = kUserPassword, .status = "Pending"});
  Browser reset(app_.port());
  const std::string sealed = EncryptAES(app_.app().settings(), pending_again.Id.ToString()).value();
  Check(reset.Get("/account/reset-password?Id=" + sealed), "the password page");
  Check(reset.PostForm(
            "/account/submit-reset-password",
            test::FormBody(
                {{"Id", sealed}, {"password", kNewPassword}, {"password2", kWrongPassword}})),
        "passwords that differ");
  Check(reset.PostForm(
            "/account/submit-reset-password",
            test::FormBody(
                {{"Id", sealed}, {"password", kNewPassword}, {"password2", kNewPassword}})),
        "a new password");
  PlantSession();
  signed_in.set_cookie("session_id", kSessionId);
  signed_in.set_cookie("csrf_token", token);
  Check(signed_in.PostJson("/admin/invite-user", R"({"id":")" + victim_.Id.ToString() + R"("})"),
        "an invitation");
  const Response added = signed_in.PostJson(
      "/admin/add-user",
      std::string(R"({"firstname":"Mail","lastname":"Less","email":"mailless@example.com",)") +
          R"("role":"User","password":")" + kUserPassword + R"("})");
  Check(added, "a create action whose e-mail fails");
  EXPECT_EQ(added.status, 400);
  EXPECT_NE(added.body.find("Failed to send account activation email"), std::string::npos)
      << added.body;
  http::Headers metrics;
  metrics.Set("Authorization", std::string("Bearer ") + kMetricsToken);
  Check(test::HttpClient(app_.port()).Get("/metrics", metrics), "the metrics page");

  EXPECT_TRUE(test::WaitUntil([&] { return !smtp_.Messages().empty(); }))
      << "no e-mail went through the main relay";
  const std::string log = log_.Text();
  EXPECT_NE(log.find("Error sending email"), std::string::npos)
      << "the Mailjet path never failed:\n"
      << log;
  for (const std::string& canary : Canaries()) {
    EXPECT_EQ(log.find(canary), std::string::npos) << canary << " in the log:\n" << log;
  }
  RecordProperty("replies", replies_);
}

}  // namespace
}  // namespace tovarel
