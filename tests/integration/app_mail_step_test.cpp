// The e-mail step that follows a committed change, through the assembled App with its mail lane
// cut to one thread and no queue: the activation relay is a mute one that holds that thread for
// as long as the test likes, and the main relay is a real SMTP server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "crypto/crypto_helper.hpp"
#include "repositories/user_db.hpp"
#include "support/app_fixture.hpp"
#include "support/browser.hpp"
#include "support/http_client.hpp"
#include "support/mute_relay.hpp"
#include "support/server_fixtures.hpp"
#include "support/smtp_server.hpp"

namespace tovarel {
namespace {

using namespace std::chrono_literals;
using test::Account;
using test::Browser;
using test::Response;

constexpr char kAdminPassword[] = "Admin123!";

std::string NewUserJson(const std::string& email) {
  return R"({"firstname":"Ada","lastname":"Lovelace","email":")" + email +
         R"(","role":"User","password":"Initial1!"})";
}

// APP_DEBUG "false": the create action mails through the Mailjet relay, which is the mute one;
// the invite action and the password confirmation go through the main relay.
class MailStep : public ::testing::Test {
 protected:
  MailStep() : app_(Options()) {
    app_.CreateAccount(
        Account{.email = "root@example.com", .password = kAdminPassword, .role = "SA"});
    for (Browser* admin : {&admin_, &second_admin_}) {
      EXPECT_EQ(
          admin->SignIn(app_.Path("/auth/admin-login"), "root@example.com", kAdminPassword).status,
          303);
    }
  }

  test::TestAppOptions Options() const {
    test::TestAppOptions options;
    options.smtp_ca_file = smtp_.ca_file().string();
    options.mail_lane = http::LaneOptions{.threads = 1, .queue = 0};
    options.settings = {
        {"APP_ROOT_URL", "https://pay.example.com"},
        {"APP_DEBUG", "false"},
        {"EMAIL_HOST", "localhost"},
        {"EMAIL_PORT", std::to_string(smtp_.port())},
        {"EMAIL_SENDER", "no-reply@example.com"},
        {"MAILJET_EMAIL_HOST", "localhost"},
        {"MAILJET_EMAIL_PORT", std::to_string(mute_.port())},
        {"MAILJET_EMAIL_SENDER", "mailjet@example.com"},
    };
    return options;
  }

  // Starts a create action whose activation e-mail holds the only mail thread, and waits until
  // it does.
  std::future<Response> HoldTheMailLane() {
    auto held = std::async(std::launch::async, [this] {
      return admin_.PostJson(app_.Path("/admin/add-user"), NewUserJson("held@example.com"));
    });
    EXPECT_TRUE(mute_.WaitForConnections(1));
    return held;
  }

  std::optional<User> Stored(const std::string& email) {
    auto found = NewUserDBRepo(app_.app().database())->FindByUsername(email);
    if (!found) return std::nullopt;
    return std::move(found.value());
  }

  // Waits, within the deadlock guard, until the account has taken its new password.
  bool WaitUntilActive(const std::string& email) {
    const auto deadline = std::chrono::steady_clock::now() + test::kDeadlockGuard;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto user = Stored(email);
      if (user && user->Status == "Active") return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Waits, within the deadlock guard, until the main relay holds count messages.
  bool WaitForMessages(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + test::kDeadlockGuard;
    while (smtp_.Messages().size() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::string PasswordForm(const User& user) {
    const std::string sealed = EncryptAES(app_.app().settings(), user.Id.ToString()).value();
    return test::FormBody({{"Id", sealed}, {"password", "Chosen 1!"}, {"password2", "Chosen 1!"}});
  }

  test::SmtpTestServer smtp_;
  test::MuteRelay mute_;
  test::TestApp app_;
  Browser admin_{app_.port()};
  Browser second_admin_{app_.port()};
};

TEST_F(MailStep, AFullMailLaneIsReportedAsTheCreateAndInviteEmailFailure) {
  auto held = HoldTheMailLane();
  const boost::json::value failed =
      boost::json::object{{"code", "fail"}, {"errors", "Failed to send account activation email"}};

  const Response added =
      second_admin_.PostJson(app_.Path("/admin/add-user"), NewUserJson("ada@example.com"));
  EXPECT_EQ(added.status, 400);
  EXPECT_EQ(boost::json::parse(added.body), failed);
  const auto ada = Stored("ada@example.com");
  ASSERT_TRUE(ada);
  EXPECT_EQ(ada->Status, "Draft");

  const Response invited = second_admin_.PostJson(app_.Path("/admin/invite-user"),
                                                  R"({"id":")" + ada->Id.ToString() + R"("})");
  EXPECT_EQ(invited.status, 400);
  EXPECT_EQ(boost::json::parse(invited.body), failed);

  mute_.Release();
  EXPECT_EQ(held.get().status, 400);  // the mute relay closed on it
  EXPECT_TRUE(Stored("held@example.com"));
  EXPECT_TRUE(smtp_.Messages().empty());

  // The metrics page counts both as turned away by the full lane, and the held one as failed.
  const std::string metrics = test::HttpClient(app_.port()).Get("/metrics").body;
  EXPECT_NE(metrics.find("tovarel_lane_refusals_total{lane=\"mail\",reason=\"full\"} 2\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("tovarel_email_failures_total{relay=\"mailjet\"} 1\n"), std::string::npos);
}

TEST_F(MailStep, APasswordSetWhileTheMailLaneIsFullIsConfirmedByEmailEvenAfterItsClientLeft) {
  const User left = app_.CreateAccount(
      Account{.email = "left@example.com", .password = "Initial1!", .status = "Pending"});
  const User stayed = app_.CreateAccount(
      Account{.email = "stayed@example.com", .password = "Initial1!", .status = "Pending"});
  auto held = HoldTheMailLane();

  // One client leaves as soon as its password is stored, while its e-mail waits for the lane.
  test::HttpClient leaving(app_.port());
  const std::string form = PasswordForm(left);
  leaving.WriteRaw(
      "POST /account/submit-reset-password HTTP/1.1\r\nHost: localhost\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(form.size()) + "\r\n\r\n" + form);
  ASSERT_TRUE(WaitUntilActive("left@example.com"));
  leaving.Close();

  // The other waits for its reply.
  Browser waiting(app_.port());
  auto reply = std::async(std::launch::async, [&] {
    return waiting.PostForm(app_.Path("/account/submit-reset-password"), PasswordForm(stayed));
  });
  ASSERT_TRUE(WaitUntilActive("stayed@example.com"));

  mute_.Release();
  EXPECT_EQ(held.get().status, 400);
  const Response answered = reply.get();
  EXPECT_EQ(answered.status, 303);
  EXPECT_EQ(answered.headers.GetOr("Location"), app_.Path("/account/reset-success"));
  ASSERT_TRUE(WaitForMessages(2));
  std::vector<std::string> recipients;
  for (const auto& message : smtp_.Messages()) recipients.push_back(message.rcpt_to.front());
  EXPECT_THAT(recipients,
              ::testing::UnorderedElementsAre("left@example.com", "stayed@example.com"));
}

// A Mailjet relay that takes the connection and never greets, with the mail lane as the server
// has it: the create action ends at the relay's connect limit with the e-mail failure reply, and
// the pages, the sign-in and the listings answer on other connections while it waits.
TEST(MuteRelay, TheCreateActionEndsAtTheConnectLimitAndDelaysNothingElse) {
  // Long enough that the other requests, signed-in ones with bcrypt among them, end well before it
  // even on a loaded machine.
  constexpr auto kConnectLimit = 15s;
  test::MuteRelay mute;
  test::TestApp app(
      test::TestAppOptions{.settings = {{"APP_ROOT_URL", "https://pay.example.com"},
                                        {"APP_DEBUG", "false"},
                                        {"MAILJET_EMAIL_HOST", "localhost"},
                                        {"MAILJET_EMAIL_PORT", std::to_string(mute.port())},
                                        {"MAILJET_EMAIL_SENDER", "mailjet@example.com"}},
                           .smtp_connect_timeout = kConnectLimit});
  app.CreateAccount(Account{.email = "root@example.com", .password = kAdminPassword, .role = "SA"});
  for (int i = 0; i < 3; ++i) {
    app.CreateAccount(Account{.email = "staff" + std::to_string(i) + "@example.com",
                              .password = kAdminPassword,
                              .role = "SA"});
  }
  Browser admin(app.port());
  Browser other_admin(app.port());
  for (Browser* browser : {&admin, &other_admin}) {
    ASSERT_EQ(browser->SignIn("/auth/admin-login", "root@example.com", kAdminPassword).status, 303);
  }

  const auto started = std::chrono::steady_clock::now();
  auto held = std::async(std::launch::async, [&] {
    return admin.PostJson("/admin/add-user", NewUserJson("held@example.com"));
  });
  ASSERT_TRUE(mute.WaitForConnections(1));

  // While the e-mail waits for its greeting.
  Browser visitor(app.port());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(visitor.Get("/auth/login").status, 200);
    EXPECT_EQ(other_admin.Get("/admin/manage-user").status, 200);
    EXPECT_EQ(other_admin.Get("/admin/get-all-user").status, 200);
    // A sign-in of its own for each round: an account holds few sessions at once.
    const std::string email = "staff" + std::to_string(i) + "@example.com";
    EXPECT_EQ(Browser(app.port()).SignIn("/auth/admin-login", email, kAdminPassword).status, 303);
  }
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout)
      << "the e-mail ended before the other requests were answered";

  const Response added = held.get();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(added.status, 400);
  EXPECT_EQ(boost::json::parse(added.body),
            (boost::json::object{{"code", "fail"},
                                 {"errors", "Failed to send account activation email"}}));
  EXPECT_GE(took, kConnectLimit);
  EXPECT_LT(took, kConnectLimit + test::kDeadlockGuard);
}

}  // namespace
}  // namespace tovarel
