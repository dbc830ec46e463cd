// The road of an account through the assembled App, over real sockets, a real SQLite file and a
// real SMTP server: added by a super administrator, mailed, activated through the link of the
// captured e-mail, given a password, signed in; and the update, delete and invite actions.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/crypto_helper.hpp"
#include "crypto/passwords.hpp"
#include "repositories/user_db.hpp"
#include "support/app_fixture.hpp"
#include "support/browser.hpp"
#include "support/child_process.hpp"
#include "support/smtp_server.hpp"

namespace tovarel {
namespace {

using namespace std::chrono_literals;
using test::Account;
using test::Browser;
using test::FormBody;
using test::HiddenFieldValue;
using test::Response;
using test::SmtpTestServer;
using test::TestApp;
using test::TestAppOptions;

// Walks accounts through the App as browsers would: a signed-in administrator adds, updates,
// deletes or invites, a local mail server captures the e-mails, and another browser opens the
// activation link and submits a password. Reads through Repo() check what each request stored, and
// direct writes there set up the starting states. Opening the link moves an account from Draft to
// Pending, and setting a password makes it Active. The PasswordLinks suite repeats the password
// steps with strict links on and off, and time passes by advancing the App's clock.
constexpr char kBase[] = "/Tovarel";
// Has to end in kBase: ActivationTarget cuts the scheme and host off a link by the difference of
// the two lengths, here 31 - 8 = 23 characters, so that the target begins with the base path.
constexpr char kRootUrl[] = "https://pay.example.com/Tovarel";
constexpr char kAdminPassword[] = "Admin123!";
// The two senders differ so that a captured message shows which relay settings were used, even
// where both relays are the same server.
constexpr char kMainSender[] = "no-reply@example.com";
constexpr char kMailjetSender[] = "mailjet@example.com";

// Settings of an App whose two relays are the given ports on this machine. APP_DEBUG "false"
// sends the create action's e-mail through the Mailjet relay.
TestAppOptions AppOn(const SmtpTestServer& smtp, unsigned short main_port,
                     unsigned short mailjet_port, bool app_debug) {
  TestAppOptions options;
  options.base_path = kBase;
  options.smtp_ca_file = smtp.ca_file().string();
  options.settings = {
      {"APP_ROOT_URL", kRootUrl},
      {"APP_DEBUG", app_debug ? "true" : "false"},
      {"EMAIL_HOST", "localhost"},
      {"EMAIL_PORT", std::to_string(main_port)},
      {"EMAIL_SENDER", kMainSender},
      {"EMAIL_ACTIVATE_SUBJECT", "Activate your account"},
      {"EMAIL_COMFIRM_SUBJECT", "Your password has been set"},
      {"EMAIL_BCC", "audit@example.com"},
      {"MAILJET_EMAIL_HOST", "localhost"},
      {"MAILJET_EMAIL_PORT", std::to_string(mailjet_port)},
      {"MAILJET_EMAIL_SENDER", kMailjetSender},
  };
  return options;
}

// Throws when the body is not JSON, so a plain-text reply fails the test at this call and not at
// the comparison.
boost::json::value Json(const Response& reply) { return boost::json::parse(reply.body); }

// A JSON object text with one key.
std::string IdBody(const Uuid& id) { return R"({"id":")" + id.ToString() + R"("})"; }

// The activation link of a captured e-mail, as a target on this App.
std::string ActivationTarget(const test::ReceivedMail& mail) {
  const std::string body = mail.DecodedBody();
  // Looks for the full root URL and page path, so an e-mail whose link points anywhere else gives
  // an empty target.
  const std::string prefix = std::string(kRootUrl) + "/account/verify?id=";
  const auto start = body.find(prefix);
  if (start == std::string::npos) return {};
  // The link ends at the first quote or "<", which suits both an href value and text between tags.
  // If neither follows, the count reaches past the end and substr stops with the body.
  std::string link = body.substr(start, body.find_first_of("\"<", start) - start);
  // HTML writes the "&" between the parameters as "&amp;". Left that way, the second parameter
  // would reach the App under the name "amp;e".
  for (std::size_t amp; (amp = link.find("&amp;")) != std::string::npos;) link.replace(amp, 5, "&");
  // The root URL ends in the App's base path.
  return link.substr(std::string_view(kRootUrl).size() - std::string_view(kBase).size());
}

// A super administrator signed in on a browser of an App with its mail relays; strict password
// links when asked for.
class AccountRoad : public ::testing::Test {
 protected:
  // TEST_F needs a constructor without arguments; PasswordLinks calls the other one with its
  // parameter.
  AccountRoad() : AccountRoad(/*strict_password_links=*/false) {}
  explicit AccountRoad(bool strict_password_links)
      : app_([&] {
          // One server plays both relays, so tests tell them apart by the sender. With app_debug
          // false the create action's e-mail comes from kMailjetSender.
          TestAppOptions options = AppOn(smtp_, smtp_.port(), smtp_.port(), /*app_debug=*/false);
          options.strict_password_links = strict_password_links;
          return options;
        }()) {
    app_.CreateAccount(
        Account{.email = "root@example.com", .password = kAdminPassword, .role = "SA"});
    const Response signed_in =
        admin_.SignIn(app_.Path("/auth/admin-login"), "root@example.com", kAdminPassword);
    // The requests of admin_ in the tests rest on this session. EXPECT is used because the ASSERT
    // macros return from the function, which a constructor does not allow.
    EXPECT_EQ(signed_in.status, 303) << signed_in.body;
  }

  // Opens the App's own database, so tests read the rows its handlers wrote and can put an account
  // into a state directly.
  std::shared_ptr<UserDBRepo> Repo() { return NewUserDBRepo(app_.app().database()); }
  // Finds an account by its user name. That is the address it was created with, even after Email
  // has changed.
  User Stored(const std::string& email) { return Repo()->FindByUsername(email).value(); }
  std::size_t AccountCount() { return Repo()->GetAll().value().size(); }

  // Sends the text as given, without parsing it first, so that tests can also post broken JSON.
  Response Add(const std::string& json) {
    return admin_.PostJson(app_.Path("/admin/add-user"), json);
  }

  // Adds a customer through the create action and gives the activation target of its e-mail.
  std::string AddAndMail(const std::string& email) {
    // Counting before the request lets a test call this more than once: each call checks that
    // exactly one message was added and takes the newest.
    const std::size_t mails = smtp_.Messages().size();
    const Response added = Add(R"({"firstname":"Ada","lastname":"Lovelace","email":")" + email +
                               R"(","role":"User","password":"Initial1!"})");
    EXPECT_EQ(added.status, 200) << added.body;
    const auto messages = smtp_.Messages();
    EXPECT_EQ(messages.size(), mails + 1);
    return messages.empty() ? std::string() : ActivationTarget(messages.back());
  }

  // The "id" and "e" of an activation target.
  static std::pair<std::string, std::string> LinkTokens(const std::string& target) {
    // Relies on "id" coming before "e" and on nothing following "e". From "?id=AB&e=CD" it gives
    // "AB" and "CD", as they stand in the URL, so they can be put into another link without
    // escaping.
    const auto id_at = target.find("id=") + 3;
    const auto e_at = target.find("&e=");
    return {target.substr(id_at, e_at - id_at), target.substr(e_at + 3)};
  }

  // Encrypts an id with the App's own settings, which gives a token the password pages accept
  // without any e-mail. With strict links such a token opens them only while a redirect or an
  // opened link for the account is live.
  std::string Sealed(const Uuid& id) {
    return EncryptAES(app_.app().settings(), id.ToString()).value();
  }

  // Takes the two passwords separately, so a test can make them differ or leave one empty.
  Response Submit(Browser& browser, const std::string& sealed_id, const std::string& password,
                  const std::string& confirmation) {
    return browser.PostForm(
        app_.Path("/account/submit-reset-password"),
        FormBody({{"Id", sealed_id}, {"password", password}, {"password2", confirmation}}));
  }

  // The order of these members matters: app_ takes its mail settings from smtp_, and admin_ takes
  // its port from app_.
  SmtpTestServer smtp_;
  TestApp app_;
  Browser admin_{app_.port()};
};

TEST_F(AccountRoad, AddActivateSetThePasswordAndSignIn) {
  // Keys in any letter case; the fields the action owns are overwritten.
  const std::string given_id = "6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab";
  // The text after the closing brace is part of the test: the object before it counts, and the
  // rest is expected to be ignored.
  const Response added =
      Add(R"({"FirstName":"Ada","LASTNAME":"Lovelace","Email":"ada@example.com",)"
          R"("role":"User","PASSWORD":"Initial1!","status":"Active",)"
          R"("username":"someone","id":")" +
          given_id + R"("} trailing)");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(added.body, "{\"code\":\"success\"}\n");

  User user = Stored("ada@example.com");
  EXPECT_EQ(user.Status, "Draft");
  EXPECT_EQ(user.Username, "ada@example.com");
  EXPECT_NE(user.Id.ToString(), given_id);
  EXPECT_EQ(user.FirstName, "Ada");
  EXPECT_EQ(user.LastName, "Lovelace");
  EXPECT_TRUE(CheckPasswordHash("Initial1!", user.Password));
  // Creation records no history. The first entry is written when the owner sets a password, as
  // checked further down.
  EXPECT_FALSE(user.OldPassword.has_value());

  // APP_DEBUG is not "true": the activation e-mail went through the Mailjet relay.
  auto messages = smtp_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].mail_from, kMailjetSender);
  // The blind copy shows up as a second recipient of the same message, not as a message of its
  // own.
  EXPECT_EQ(messages[0].rcpt_to,
            (std::vector<std::string>{"ada@example.com", "audit@example.com"}));
  const std::string link = ActivationTarget(messages[0]);
  ASSERT_FALSE(link.empty()) << messages[0].DecodedBody();

  // The link may be opened more than once before the password is set.
  Browser ada(app_.port());
  std::string sealed_id;
  // The first visit moves the account from Draft to Pending; the second finds it Pending and must
  // answer alike. The Id taken from the later page is the one submitted below.
  for (int visit = 0; visit < 2; ++visit) {
    const Response page = ada.Get(link);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.headers.GetOr("Referrer-Policy"), "no-referrer");  // its address holds tokens
    EXPECT_EQ(Stored("ada@example.com").Status, "Pending");
    sealed_id = HiddenFieldValue(page.body, "Id").value_or("");
  }
  ASSERT_FALSE(sealed_id.empty());

  const Response set = Submit(ada, sealed_id, "My new pass 1!", "My new pass 1!");
  ASSERT_EQ(set.status, 303) << set.body;
  EXPECT_EQ(set.headers.GetOr("Location"), app_.Path("/account/reset-success"));
  user = Stored("ada@example.com");
  EXPECT_EQ(user.Status, "Active");
  EXPECT_TRUE(CheckPasswordHash("My new pass 1!", user.Password));
  // The history is a row of hashes, each closed by "|". Only the new password is in it, since
  // creation left no entry for "Initial1!".
  EXPECT_EQ(user.OldPassword, user.Password + "|");

  messages = smtp_.Messages();
  ASSERT_EQ(messages.size(), 2u);
  // The confirmation goes out through the main relay although the activation e-mail of this same
  // App did not.
  EXPECT_EQ(messages[1].mail_from, kMainSender);
  EXPECT_EQ(messages[1].Header("Subject"), "Your password has been set");

  // The link is spent, and the account signs in with its new password.
  const Response again = ada.Get(link);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.body, "User is already active\n");
  const Response signed_in =
      ada.SignIn(app_.Path("/auth/login"), "ada@example.com", "My new pass 1!");
  EXPECT_EQ(signed_in.status, 303);
  EXPECT_EQ(signed_in.headers.GetOr("Location"), app_.Path("/customer/home"));
}

TEST_F(AccountRoad, CreateRefusesBadInputAndStoresNothing) {
  app_.CreateAccount(Account{.email = "taken@example.com", .password = "Taken123!"});
  // An account whose address changed keeps signing in with its old one, its user name.
  User moved = app_.CreateAccount(Account{.email = "old@example.com", .password = "Taken123!"});
  moved.Email = "moved@example.com";
  ASSERT_TRUE(Repo()->UpdateUser(moved).ok());
  const std::string valid_rest = R"("firstname":"A","lastname":"B","role":"User")";
  struct Case {
    std::string body;
    std::vector<std::string> errors;
  };
  // Errors are listed in a fixed order, and the empty object collects all five at once. A wrong
  // type or a malformed id counts as invalid JSON, not as a field error. "abcdefgh" is as long as
  // the accepted "Abcdef1!", so its refusal is about the kinds of characters and not the length.
  const Case cases[] = {
      {"", {"Invalid JSON"}},
      {"[1, 2]", {"Invalid JSON"}},
      {R"({"password": 12345678})", {"Invalid JSON"}},
      {R"({"id": "not-an-id"})", {"Invalid JSON"}},
      {"{}",
       {"Password is required", "Role is required", "FirstName is required", "LastName is required",
        "Email is required"}},
      {"{" + valid_rest + R"(,"email":"new@example.com","password":"abcdefgh"})",
       {"Password does not meet complexity requirements"}},
      {"{" + valid_rest + R"(,"email":"new@example","password":"Abcdef1!"})",
       {"Email is not a valid email"}},
      {"{" + valid_rest + R"(,"email":"taken@example.com","password":"Abcdef1!"})",
       {"Email is already registered"}},
      {"{" + valid_rest + R"(,"email":"old@example.com","password":"Abcdef1!"})",
       {"Email is already registered"}},
  };
  // Counted after the set-up accounts exist, so that a difference at the end can come only from
  // the cases.
  const std::size_t accounts = AccountCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Response reply = Add(c.body);
    EXPECT_EQ(reply.status, 400);
    boost::json::array errors;
    for (const auto& text : c.errors) errors.emplace_back(text);
    // Compares the whole reply, so an extra, missing or reordered error fails as well.
    EXPECT_EQ(Json(reply), (boost::json::object{{"code", "fail"}, {"errors", errors}}));
  }
  EXPECT_EQ(AccountCount(), accounts);
  EXPECT_TRUE(smtp_.Messages().empty());
}

TEST_F(AccountRoad, CreateWithoutTheSettingsFileKeepsTheDraftAccount) {
  // The settings file is needed for the e-mail, which comes after the account is stored. Removing
  // it makes the request fail between the two steps, and so the reply is a 400 while the row
  // stays.
  std::filesystem::remove(app_.dir() / ".env");
  const Response reply =
      Add(R"({"firstname":"Ada","lastname":"Lovelace","email":"ada@example.com",)"
          R"("role":"User","password":"Initial1!"})");
  EXPECT_EQ(reply.status, 400);
  // Here "errors" is a plain string; the validation errors of the same action come as an array.
  EXPECT_EQ(Json(reply), (boost::json::object{{"code", "fail"},
                                              {"errors", "Failed to load environment variables"}}));
  EXPECT_EQ(Stored("ada@example.com").Status, "Draft");
  EXPECT_TRUE(smtp_.Messages().empty());
}

TEST_F(AccountRoad, ActivationLinkLastsTwentyFourMinutesToTheSecond) {
  const std::string link = AddAndMail("ada@example.com");
  Browser ada(app_.port());

  // The limit is inclusive: 24 x 60 = 1440 seconds after the e-mail the link opens, and at 1441 it
  // does not. The test counts on the App's clock standing still between calls to Advance.
  app_.clock().Advance(1440s);  // exactly at the expiry: still usable
  EXPECT_EQ(ada.Get(link).status, 200);
  EXPECT_EQ(Stored("ada@example.com").Status, "Pending");

  app_.clock().Advance(1s);
  const Response expired = ada.Get(link);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body, "Verification link has expired\n");
}

TEST_F(AccountRoad, ActivationLinkLeavesActiveLockedAndDeletedAccountsAsTheyAre) {
  const std::string link = AddAndMail("ada@example.com");
  const Uuid id = Stored("ada@example.com").Id;
  struct Case {
    std::string status;
    int reply;
    std::string location;
  };
  // An active account gets the 401 of a spent link and no Location; the other two are sent to the
  // error page. In each case the status must stay, because a move to Pending would open the
  // password pages to the account again.
  const Case cases[] = {{"Active", 401, ""},
                        {"Locked", 303, app_.Path("/oops/error")},
                        {"Deleted", 303, app_.Path("/oops/error")}};
  Browser ada(app_.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_TRUE(Repo()->UpdateUserStatus(id, c.status).ok());
    const Response reply = ada.Get(link);
    EXPECT_EQ(reply.status, c.reply);
    EXPECT_EQ(reply.headers.GetOr("Location"), c.location);
    EXPECT_EQ(Stored("ada@example.com").Status, c.status);
  }
}

TEST_F(AccountRoad, BrokenActivationLinksAnswerWithTheCause) {
  const std::string link = AddAndMail("ada@example.com");
  // The last 3 is the length of "id=". With "id=" at 10 and "&e=" at 20, the token starts at 13
  // and is 20 - 10 - 3 = 7 characters long.
  const std::string id_token =
      link.substr(link.find("id=") + 3, link.find("&e=") - link.find("id=") - 3);
  Browser ada(app_.port());
  // A missing expiry and tokens that do not open both give a 500. The 404 and 401 further down
  // need tokens that can be opened.
  EXPECT_EQ(ada.Get(app_.Path("/account/verify?id=" + id_token)).status, 500);  // no expiry
  EXPECT_EQ(ada.Get(app_.Path("/account/verify?id=abc&e=abc")).status, 500);
  // Joins an id that belongs to nobody with the live expiry of the real link, so that the account
  // lookup is the one step left to fail.
  const Response unknown = ada.Get(
      app_.Path("/account/verify?id=" + Sealed(Uuid::NewRandom()) + link.substr(link.find("&e="))));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "Invalid url provided\n");
  // "e" opens, but to a text that is no time: the link's own id.
  const Response no_time = ada.Get(app_.Path("/account/verify?id=" + id_token + "&e=" + id_token));
  EXPECT_EQ(no_time.status, 401);
  EXPECT_EQ(no_time.body, "Verification link has expired\n");
  // None of these attempts may have moved the account on to Pending.
  EXPECT_EQ(Stored("ada@example.com").Status, "Draft");
}

TEST_F(AccountRoad, PasswordSubmissionRefusalsStoreNothing) {
  // An account with a history of two passwords, back in "Draft".
  const User created = app_.CreateAccount(
      Account{.email = "ada@example.com", .password = "Initial1!", .status = "Draft"});
  // The history stored below lists the older hash first, and the second hash is also the current
  // password. Both must be refused as reused.
  const std::string first = HashPassword("First pass").value();
  const std::string second = HashPassword("Second pass").value();
  ASSERT_TRUE(Repo()->ResetPassword(created.Id, second, first + "|" + second + "|").ok());
  // Back to Draft, because the password pages turn an Active account away and the cases would then
  // not reach the password checks.
  ASSERT_TRUE(Repo()->UpdateUserStatus(created.Id, "Draft").ok());
  const User before = Stored("ada@example.com");
  const std::string sealed = Sealed(created.Id);

  Browser ada(app_.port());
  const Response page = ada.Get(app_.Path("/account/reset-password?id=" + sealed));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.headers.GetOr("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(HiddenFieldValue(page.body, "Id"), sealed);

  struct Case {
    std::string id, password, confirmation;
    int status;
    std::string body;
  };
  // An id of no account gets the same answer as one that does not open. An empty confirmation is
  // reported as missing and not as a mismatch, so that check comes first. "Pass" and "pass" show
  // that letter case counts, and 73 bytes are one more than can be hashed.
  const Case cases[] = {
      {"garbage", "Pass", "Pass", 400, "Invalid link provided"},
      {Sealed(Uuid::NewRandom()), "Pass", "Pass", 400, "Invalid link provided"},
      {sealed, "", "", 400, "Password and confirm password are required"},
      {sealed, "Pass", "", 400, "Password and confirm password are required"},
      {sealed, "Pass", "pass", 400, "Password and confirm password do not match"},
      {sealed, "First pass", "First pass", 400,
       "New password cannot be the same as the old password"},
      {sealed, "Second pass", "Second pass", 400,
       "New password cannot be the same as the old password"},
      {sealed, std::string(73, 'a'), std::string(73, 'a'), 400, "Failed to hash password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Response reply = Submit(ada, c.id, c.password, c.confirmation);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body + "\n");
  }
  // A complete submission in the query of a GET, so the 405 is due to the method and not to a
  // missing field.
  const Response by_get = ada.Get(
      app_.Path("/account/submit-reset-password?Id=" + sealed + "&password=Pass&password2=Pass"));
  EXPECT_EQ(by_get.status, 405);

  // One comparison with the row read before the cases covers all the refusals together, the GET
  // included.
  const User after = Stored("ada@example.com");
  EXPECT_EQ(after.Password, before.Password);
  EXPECT_EQ(after.OldPassword, before.OldPassword);
  EXPECT_EQ(after.Status, "Draft");
  EXPECT_TRUE(smtp_.Messages().empty());

  // 72 bytes are the most a password may hold.
  const std::string longest_password = "Aa1!" + std::string(68, 'a');
  const Response longest = Submit(ada, sealed, longest_password, longest_password);
  EXPECT_EQ(longest.status, 303);
  // The new hash is appended behind the two older ones, so a success must not shorten the history.
  EXPECT_EQ(Stored("ada@example.com").OldPassword,
            first + "|" + second + "|" + Stored("ada@example.com").Password + "|");
}

TEST_F(AccountRoad, PasswordLinksRefuseActiveLockedAndDeletedAccounts) {
  const User user =
      app_.CreateAccount(Account{.email = "ada@example.com", .password = "Initial1!"});
  // The token holds nothing but the id, so one token serves for all three statuses and the status
  // alone decides the answer.
  const std::string sealed = Sealed(user.Id);
  Browser ada(app_.port());
  for (const std::string status : {"Active", "Locked", "Deleted"}) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(Repo()->UpdateUserStatus(user.Id, status).ok());
    const Response page = ada.Get(app_.Path("/account/reset-password?id=" + sealed));
    EXPECT_EQ(page.status, 303);
    EXPECT_EQ(page.headers.GetOr("Location"), app_.Path("/oops/error"));
    // Posts without having received the form, so the submit action has to check the status itself
    // and cannot lean on the page's refusal.
    const Response submitted = Submit(ada, sealed, "Another 1!", "Another 1!");
    EXPECT_EQ(submitted.status, 303);
    EXPECT_EQ(submitted.headers.GetOr("Location"), app_.Path("/oops/error"));
    const User after = Stored("ada@example.com");
    EXPECT_EQ(after.Password, user.Password);
    EXPECT_EQ(after.Status, status);
  }
  // An id that does not open is a 400 here, while the activation link answers it with a 500.
  EXPECT_EQ(ada.Get(app_.Path("/account/reset-password?id=nonsense")).status, 400);
}

// The password a super administrator chose at creation is the current one even while no history
// records it yet.
TEST_F(AccountRoad, TheCurrentPasswordIsRefusedWithAnEmptyHistoryToo) {
  // No history and an empty one are two different stored values. In neither can the current
  // password be found, so it has to be compared with the current hash as well.
  for (const std::optional<std::string>& history :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(history ? "empty history" : "no history");
    const std::string email = history ? "empty@example.com" : "none@example.com";
    const User user = app_.CreateAccount(Account{.email = email, .password = "Initial1!"});
    if (history) {
      // Writes the same hash back with "" as history, which leaves the password as it was and
      // turns the missing history into an empty one.
      ASSERT_TRUE(Repo()->ResetPassword(user.Id, user.Password, *history).ok());
    }
    ASSERT_TRUE(Repo()->UpdateUserStatus(user.Id, "Draft").ok());
    // Guards the set-up: an optional without a value does not equal one holding "", so this fails
    // if storing had turned one into the other.
    ASSERT_EQ(Stored(email).OldPassword, history);

    Browser owner(app_.port());
    const Response reused = Submit(owner, Sealed(user.Id), "Initial1!", "Initial1!");
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(reused.body, "New password cannot be the same as the old password\n");
    EXPECT_EQ(Stored(email).Status, "Draft");
    // Another password goes through for the same account and token, which shows that the refusal
    // above was about reuse.
    EXPECT_EQ(Submit(owner, Sealed(user.Id), "Another 1!", "Another 1!").status, 303);
    EXPECT_EQ(Stored(email).Status, "Active");
  }
}

TEST_F(AccountRoad, ConcurrentSubmissionsForOneAccountKeepEveryHistoryEntry) {
  const User user = app_.CreateAccount(
      Account{.email = "ada@example.com", .password = "Initial1!", .status = "Pending"});
  const std::string sealed = Sealed(user.Id);
  constexpr int kSubmissions = 4;
  // Sized before the threads start: each thread writes its own element, and the replies are read
  // only after all have been joined, so no lock is needed.
  std::vector<Response> replies(kSubmissions);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSubmissions; ++i) {
    threads.emplace_back([&, i] {
      // Each thread has a browser of its own, so no client state is shared between them.
      Browser browser(app_.port());
      const std::string password = "Password " + std::to_string(i) + "!";
      replies[i] = Submit(browser, sealed, password, password);
    });
  }
  for (auto& thread : threads) thread.join();

  // One submission sets the password; the others find the account active and change nothing.
  int successes = 0;
  for (const Response& reply : replies) {
    // All four replies are redirects, so the status does not tell the one that set the password
    // from the others; the Location does.
    ASSERT_EQ(reply.status, 303);
    if (reply.headers.GetOr("Location") == app_.Path("/account/reset-success")) ++successes;
  }
  EXPECT_EQ(successes, 1);
  const User after = Stored("ada@example.com");
  // Exactly one entry, the current hash. If two submissions both passed the status check, the
  // history could hold two hashes or lack the current one.
  EXPECT_EQ(after.OldPassword, after.Password + "|");
}

TEST_F(AccountRoad, UpdateShowsTheFormAgainForAnotherAccountsAddress) {
  const User ada = app_.CreateAccount(Account{.email = "ada@example.com", .password = "Initial1!"});
  app_.CreateAccount(Account{.email = "bob@example.com", .password = "Initial1!"});

  const Response form = admin_.Get(app_.Path("/admin/update-user?id=" + ada.Id.ToString()));
  ASSERT_EQ(form.status, 200);
  // The form is fetched first because its token has to come back with the POST.
  const std::string token = HiddenFieldValue(form.body, "csrf_token").value_or("");
  EXPECT_EQ(HiddenFieldValue(form.body, "Id"), ada.Id.ToString());

  const Response reply =
      admin_.PostForm(app_.Path("/admin/update-user"), FormBody({{"csrf_token", token},
                                                                 {"Id", ada.Id.ToString()},
                                                                 {"email", "bob@example.com"},
                                                                 {"role", "Admin"},
                                                                 {"firstname", "Changed"},
                                                                 {"lastname", "Name"}}));
  // A refused save answers 200 with the form; a successful one answers with a 303 to the user
  // list.
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("Email is already in use"), std::string::npos);
  EXPECT_EQ(HiddenFieldValue(reply.body, "email"), "ada@example.com");  // the stored values
  const User after = Stored("ada@example.com");
  // The role and names sent along must be dropped together with the address; a partial save would
  // show here.
  EXPECT_EQ(after.Role, "User");
  EXPECT_EQ(after.FirstName, "Test");

  // Form fields are matched with their letter case, unlike the JSON keys of the create action:
  // "id" in place of "Id" counts as no id at all.
  const Response by_lower_id = admin_.PostForm(
      app_.Path("/admin/update-user"),
      FormBody({{"csrf_token", token}, {"id", ada.Id.ToString()}, {"email", "x@example.com"}}));
  EXPECT_EQ(by_lower_id.status, 400);
  EXPECT_EQ(by_lower_id.body, "Invalid user ID\n");
}

// HEAD passes the CSRF guard without a token, so it may only ever ask for a form's headers: even
// carrying a complete body it creates and changes nothing.
TEST_F(AccountRoad, HeadAsksForTheFormsAndChangesNothing) {
  const User ada = app_.CreateAccount(Account{.email = "ada@example.com", .password = "Initial1!"});
  const std::size_t accounts = AccountCount();
  struct Case {
    std::string target;
    std::string content_type;
    std::string body;
  };
  // Both bodies ask for the role "SA", so acting on either would leave a trace: one more account
  // from the first, a changed role and first name from the second.
  const std::vector<Case> cases = {
      {"/admin/add-user", "application/json",
       R"({"firstname":"Eve","lastname":"Head","email":"eve@example.com","role":"SA",)"
       R"("password":"Initial1!"})"},
      {"/admin/update-user?id=" + ada.Id.ToString(), "application/x-www-form-urlencoded",
       FormBody({{"Id", ada.Id.ToString()},
                 {"email", "ada@example.com"},
                 {"role", "SA"},
                 {"firstname", "Eve"},
                 {"lastname", "Head"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    http::Headers headers;
    headers.Set("Content-Type", c.content_type);
    // Sent by the signed-in administrator, so the request is not turned away for want of a session
    // and reaches the form's route.
    const Response head = admin_.Send("HEAD", app_.Path(c.target), c.body, std::move(headers));
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_NE(head.headers.GetOr("Content-Type").find("text/html"), std::string::npos);
  }
  EXPECT_EQ(AccountCount(), accounts);
  EXPECT_TRUE(smtp_.Messages().empty());
  const User after = Stored("ada@example.com");
  EXPECT_EQ(after.Role, "User");
  EXPECT_EQ(after.FirstName, ada.FirstName);
}

TEST_F(AccountRoad, ARoleChangeEndsTheAccountsSessions) {
  const User ada = app_.CreateAccount(Account{.email = "ada@example.com", .password = "Initial1!"});
  Browser customer(app_.port());
  ASSERT_EQ(customer.SignIn(app_.Path("/auth/login"), "ada@example.com", "Initial1!").status, 303);
  // Shows that the session works before anything is changed, so its later loss can be put down to
  // the role.
  ASSERT_EQ(customer.Get(app_.Path("/customer/home")).status, 200);

  const Response form = admin_.Get(app_.Path("/admin/update-user?id=" + ada.Id.ToString()));
  const std::string token = HiddenFieldValue(form.body, "csrf_token").value_or("");
  // Sends the same names and address each time, so the two saves below differ in the role alone.
  auto save = [&](const std::string& role) {
    return admin_.PostForm(app_.Path("/admin/update-user"), FormBody({{"csrf_token", token},
                                                                      {"Id", ada.Id.ToString()},
                                                                      {"email", "ada@example.com"},
                                                                      {"role", role},
                                                                      {"firstname", "Ada"},
                                                                      {"lastname", "Lovelace"}}));
  };

  // Names change, the role stays: the session lives on.
  Response saved = save("User");
  ASSERT_EQ(saved.status, 303) << saved.body;
  EXPECT_EQ(saved.headers.GetOr("Location"), app_.Path("/admin/manage-user"));
  EXPECT_EQ(customer.Get(app_.Path("/customer/home")).status, 200);

  saved = save("Admin");
  ASSERT_EQ(saved.status, 303) << saved.body;
  const User after = Stored("ada@example.com");
  EXPECT_EQ(after.Role, "Admin");
  EXPECT_EQ(after.FirstName, "Ada");
  // The browser has not signed out. Its session has ended on the server's side, so the page sends
  // it to the sign-in.
  const Response home = customer.Get(app_.Path("/customer/home"));
  EXPECT_EQ(home.status, 303);
  EXPECT_EQ(home.headers.GetOr("Location"), app_.Path("/auth/login"));
}

TEST_F(AccountRoad, DeleteEndsTheAccountsSessionsAndAcceptsAnUnknownId) {
  const User ada = app_.CreateAccount(Account{.email = "ada@example.com", .password = "Initial1!"});
  Browser customer(app_.port());
  ASSERT_EQ(customer.SignIn(app_.Path("/auth/login"), "ada@example.com", "Initial1!").status, 303);

  const Response deleted = admin_.PostJson(app_.Path("/admin/delete-user"), IdBody(ada.Id));
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(Json(deleted), (boost::json::object{{"code", "success"}, {"message", "good"}}));
  EXPECT_FALSE(Repo()->FindByUsername("ada@example.com").ok());
  EXPECT_EQ(customer.Get(app_.Path("/customer/home")).status, 303);

  // Deleting an account that does not exist counts as done, while the invite action answers an
  // unknown id with a 400.
  const Response unknown =
      admin_.PostJson(app_.Path("/admin/delete-user"), IdBody(Uuid::NewRandom()));
  EXPECT_EQ(unknown.status, 200);
  // An empty body is an error and not an unknown id. This action reports it as plain text with a
  // 500, the invite action as JSON with a 400.
  const Response empty = admin_.PostJson(app_.Path("/admin/delete-user"), "");
  EXPECT_EQ(empty.status, 500);
  EXPECT_EQ(empty.body, "unexpected end of JSON input\n");
}

TEST_F(AccountRoad, TheLastActiveSuperAdministratorIsNeitherDemotedNorDeleted) {
  const User root = Stored("root@example.com");
  const Response form = admin_.Get(app_.Path("/admin/update-user?id=" + root.Id.ToString()));
  const std::string token = HiddenFieldValue(form.body, "csrf_token").value_or("");
  // The token from root's form also serves for the other account, since it belongs to the
  // administrator's browser and not to the account being edited.
  auto demote = [&](const User& user) {
    return admin_.PostForm(app_.Path("/admin/update-user"), FormBody({{"csrf_token", token},
                                                                      {"Id", user.Id.ToString()},
                                                                      {"email", user.Email},
                                                                      {"role", "Admin"},
                                                                      {"firstname", "Root"},
                                                                      {"lastname", "Admin"}}));
  };
  auto remove = [&](const User& user) {
    return admin_.PostJson(app_.Path("/admin/delete-user"), IdBody(user.Id));
  };
  // Tries both ways of losing root, by a new role and by deletion, and checks that neither changed
  // it. It runs again after each change to the other account, so the rule has to look at the
  // accounts as they are at that moment.
  auto refused = [&](const char* why) {
    SCOPED_TRACE(why);
    const Response demoted = demote(root);
    EXPECT_EQ(demoted.status, 200);
    EXPECT_NE(demoted.body.find("The last active super administrator cannot be given another role"),
              std::string::npos);
    const Response deleted = remove(root);
    EXPECT_EQ(deleted.status, 409);
    EXPECT_EQ(deleted.body, "The last active super administrator cannot be deleted\n");
    EXPECT_EQ(Stored("root@example.com").Role, "SA");
    // The refused form also carried the first name "Root"; the old name shows that no part of it
    // was saved.
    EXPECT_EQ(Stored("root@example.com").FirstName, root.FirstName);
  };
  refused("the only super administrator");
  // A super administrator who has not activated the account yet manages nothing.
  const User draft = app_.CreateAccount(Account{
      .email = "draft@example.com", .password = kAdminPassword, .role = "SA", .status = "Draft"});
  refused("beside a draft one");

  // With another active one, either may go.
  ASSERT_TRUE(Repo()->UpdateUserStatus(draft.Id, "Active").ok());
  EXPECT_EQ(demote(Stored("draft@example.com")).status, 303);
  EXPECT_EQ(Stored("draft@example.com").Role, "Admin");
  // The other account is still Active here, but as "Admin" it does not count.
  refused("beside a demoted one");
  ASSERT_TRUE(Repo()->UpdateUserStatus(draft.Id, "Active").ok());
  // Makes the account a super administrator again from a newly read row with only the role
  // changed. The older copy in draft would write its outdated values back.
  ASSERT_TRUE(Repo()
                  ->UpdateUser([&] {
                    User promoted = Stored("draft@example.com");
                    promoted.Role = "SA";
                    return promoted;
                  }())
                  .ok());
  EXPECT_EQ(remove(Stored("draft@example.com")).status, 200);
  refused("beside a deleted one");
}

// Two super administrators deleting each other at the same moment leave one of them.
TEST_F(AccountRoad, TwoSuperAdministratorsDeletingEachOtherLeaveOne) {
  const User root = Stored("root@example.com");
  // Both conditions matter: a locked or draft super administrator does not count, and neither does
  // an active account with another role.
  auto active_super_admins = [&] {
    std::vector<User> found;
    const std::vector<User> all = Repo()->GetAll().value();
    for (const User& user : all) {
      if (user.Role == "SA" && user.Status == "Active") found.push_back(user);
    }
    return found;
  };
  // Repeated with new accounts each time, because the two requests of a single round may happen
  // not to overlap.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<User> pair;
    std::vector<std::unique_ptr<Browser>> browsers;
    for (const char* name : {"first", "second"}) {
      const std::string email = name + std::to_string(round) + "@example.com";
      pair.push_back(
          app_.CreateAccount(Account{.email = email, .password = kAdminPassword, .role = "SA"}));
      browsers.push_back(std::make_unique<Browser>(app_.port()));
      // Both have to be signed in before the race, since each deletes the other through a session
      // of its own.
      ASSERT_EQ(
          browsers.back()->SignIn(app_.Path("/auth/admin-login"), email, kAdminPassword).status,
          303);
    }
    // Only the two of them are active super administrators while they race.
    ASSERT_TRUE(Repo()->UpdateUserStatus(root.Id, "Locked").ok());
    std::vector<std::thread> racers;
    for (int i = 0; i < 2; ++i) {
      racers.emplace_back([&, i] {
        // The index 1 - i picks the other account: browser 0 deletes account 1 and browser 1
        // deletes account 0. Which of them succeeds is left open, so the replies are not checked.
        browsers[i]->PostJson(app_.Path("/admin/delete-user"), IdBody(pair[1 - i].Id));
      });
    }
    for (auto& racer : racers) racer.join();
    EXPECT_EQ(active_super_admins().size(), 1u);

    // Root has to be active again first, or the survivor would be the last one and its deletion
    // would be refused with a 409. Removing the survivor leaves root alone for the next round.
    ASSERT_TRUE(Repo()->UpdateUserStatus(root.Id, "Active").ok());
    for (const User& survivor : active_super_admins()) {
      if (survivor.Id != root.Id) {
        EXPECT_EQ(admin_.PostJson(app_.Path("/admin/delete-user"), IdBody(survivor.Id)).status,
                  200);
      }
    }
  }
}

TEST_F(AccountRoad, InviteSendsTheActivationEmailAgainThroughTheMainRelay) {
  const User ada = app_.CreateAccount(
      Account{.email = "ada@example.com", .password = "Initial1!", .status = "Draft"});
  const Response invited = admin_.PostJson(app_.Path("/admin/invite-user"), IdBody(ada.Id));
  ASSERT_EQ(invited.status, 200) << invited.body;
  EXPECT_EQ(Json(invited), (boost::json::object{{"code", "success"}, {"message", "good"}}));
  const auto messages = smtp_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // With the same APP_DEBUG setting the create action uses the other relay, so the invite has to
  // choose its relay independently of it.
  EXPECT_EQ(messages[0].mail_from, kMainSender);
  Browser browser(app_.port());
  // The account was put straight into the database and had received no e-mail before, so this link
  // must come from the invite itself.
  EXPECT_EQ(browser.Get(ActivationTarget(messages[0])).status, 200);

  const Response unknown =
      admin_.PostJson(app_.Path("/admin/invite-user"), IdBody(Uuid::NewRandom()));
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(Json(unknown),
            (boost::json::object{{"code", "fail"}, {"errors", "No user account found"}}));
  const Response empty = admin_.PostJson(app_.Path("/admin/invite-user"), "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(Json(empty),
            (boost::json::object{{"code", "fail"}, {"errors", "unexpected end of JSON input"}}));
}

// --- Password links, with and without STRICT_PASSWORD_LINKS ---------------------------------

// By default a sealed id opens the password pages of an account that has no password yet at any
// time; when strict, only while a Draft sign-in's redirect or an opened activation link is live.
class PasswordLinks : public AccountRoad, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter is set before the fixture is built, so the base class can already start the App
  // with it.
  PasswordLinks() : AccountRoad(GetParam()) {}

  bool strict() const { return GetParam(); }
  Response Verify(Browser& browser, const std::string& id, const std::string& e) {
    return browser.Get(app_.Path("/account/verify?id=" + id + "&e=" + e));
  }
  Response ResetPage(Browser& browser, const std::string& id) {
    return browser.Get(app_.Path("/account/reset-password?id=" + id));
  }
  // Hides the base class's version, so tests in this suite give the password once and both fields
  // match.
  Response Submit(Browser& browser, const std::string& id, const std::string& password) {
    return AccountRoad::Submit(browser, id, password, password);
  }
  // Refused as a link that cannot be opened when strict; opened with that status by default.
  void ExpectOpensOnlyByDefault(const Response& reply, int opened_status) {
    if (strict()) {
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.body, "Invalid link provided\n");
    } else {
      EXPECT_EQ(reply.status, opened_status) << reply.body;
    }
  }
  // Signs in with the password chosen at the account's creation and gives the sealed id of the
  // password page that a Draft account is sent to.
  std::string DraftRedirectId(Browser& browser, const std::string& email) {
    const Response redirect = browser.SignIn(app_.Path("/auth/login"), email, "Initial1!");
    EXPECT_EQ(redirect.status, 303);
    const std::string location = redirect.headers.GetOr("Location");
    // Takes all that follows "?id=", which is 4 characters long, so the id has to be the last
    // parameter of the redirect.
    return location.substr(location.find("?id=") + 4);
  }
};

TEST_P(PasswordLinks, AnExpiredActivationsIdOpensThePasswordPagesOnlyByDefault) {
  const auto [id, e] = LinkTokens(AddAndMail("ada@example.com"));
  // One second more than the 1440 the link lasts.
  app_.clock().Advance(1441s);
  Browser holder(app_.port());
  EXPECT_EQ(Verify(holder, id, e).status, 401);

  // The id token holds no time of its own. By default it therefore still opens the page after its
  // link has expired, while strict links ask for a live link or redirect.
  ExpectOpensOnlyByDefault(ResetPage(holder, id), 200);
  ExpectOpensOnlyByDefault(Submit(holder, id, "Chosen 1!"), 303);
  // When strict, the account is still in Draft: neither the expired link nor the refused
  // submission has moved it.
  EXPECT_EQ(Stored("ada@example.com").Status, strict() ? "Draft" : "Active");
}

TEST_P(PasswordLinks, OneLinksIdWithAnotherLinksExpiryOpensOnlyByDefault) {
  const auto [old_id, old_e] = LinkTokens(AddAndMail("ada@example.com"));
  // Ada's link is one second past its end when Bob's is mailed, so fresh_e is live but belongs to
  // another account's link.
  app_.clock().Advance(1441s);
  const auto [fresh_id, fresh_e] = LinkTokens(AddAndMail("bob@example.com"));
  Browser holder(app_.port());

  const Response mixed = Verify(holder, old_id, fresh_e);
  // Strict links tie an expiry to the id it was mailed with. By default the two tokens are judged
  // separately, and the live expiry of another link will do.
  if (strict()) {
    EXPECT_EQ(mixed.status, 401);
    EXPECT_EQ(mixed.body, "Verification link has expired\n");
  } else {
    EXPECT_EQ(mixed.status, 200);
  }
  ExpectOpensOnlyByDefault(Submit(holder, old_id, "Chosen 1!"), 303);
  EXPECT_EQ(Stored("ada@example.com").Status, strict() ? "Draft" : "Active");
  EXPECT_EQ(Verify(holder, fresh_id, fresh_e).status, 200);  // whole, the fresh link opens
}

TEST_P(PasswordLinks, AnOldDraftRedirectOpensOnlyByDefault) {
  app_.CreateAccount(
      Account{.email = "ada@example.com", .password = "Initial1!", .status = "Draft"});
  Browser ada(app_.port());
  const std::string id = DraftRedirectId(ada, "ada@example.com");

  app_.clock().Advance(15min);
  EXPECT_EQ(ResetPage(ada, id).status, 200);  // to the end of its 15 minutes
  app_.clock().Advance(1s);
  ExpectOpensOnlyByDefault(ResetPage(ada, id), 200);
  ExpectOpensOnlyByDefault(Submit(ada, id, "Chosen 1!"), 303);
  if (strict()) {  // signing in again opens the pages again
    // The new id is dropped and the old one submitted: signing in makes the account's password
    // pages live again, not one particular token. By default this step is not needed, as the
    // submission above has already made the account Active.
    DraftRedirectId(ada, "ada@example.com");
    EXPECT_EQ(Submit(ada, id, "Chosen 1!").status, 303);
  }
  EXPECT_EQ(Stored("ada@example.com").Status, "Active");
}

// The roads that work with either setting: the e-mailed link to its last seconds, and a Draft
// sign-in to its password page.
TEST_P(PasswordLinks, TheLinksOfTheRoadStillOpen) {
  const auto [id, e] = LinkTokens(AddAndMail("ada@example.com"));
  Browser ada(app_.port());
  // The link is opened at 1000 seconds and the password is set at 1000 + 430 = 1430, inside the
  // link's 1440, so a slow owner must get through with either setting.
  app_.clock().Advance(1000s);
  ASSERT_EQ(Verify(ada, id, e).status, 200);
  app_.clock().Advance(430s);  // the link's last 10 seconds
  EXPECT_EQ(ResetPage(ada, id).status, 200);
  EXPECT_EQ(Submit(ada, id, "Chosen 1!").status, 303);
  EXPECT_EQ(Stored("ada@example.com").Status, "Active");

  app_.CreateAccount(
      Account{.email = "bob@example.com", .password = "Initial1!", .status = "Draft"});
  Browser bob(app_.port());
  // No e-mail is involved: the sign-in with the creation password hands out the id, and it is used
  // before any time passes.
  const std::string bob_id = DraftRedirectId(bob, "bob@example.com");
  EXPECT_EQ(ResetPage(bob, bob_id).status, 200);
  EXPECT_EQ(Submit(bob, bob_id, "Chosen 2!").status, 303);
  EXPECT_EQ(Stored("bob@example.com").Status, "Active");
}

// Bool() gives false and true, so each PasswordLinks test runs with both settings. The AccountRoad
// tests run once, with strict links off.
INSTANTIATE_TEST_SUITE_P(StrictOrNot, PasswordLinks, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Strict" : "Default"; });

// The main relay does not answer; APP_DEBUG "true" sends the create action's e-mail through it.
TEST(AccountRelayDown, CreateAndInviteReportTheFailedEmail) {
  SmtpTestServer smtp;
  // The main relay gets a port where no server was started, while the other one works. An e-mail
  // sent through the wrong relay would therefore arrive and fail the check for no messages at the
  // end.
  TestApp app(AppOn(smtp, test::FreeLocalPort(), smtp.port(), /*app_debug=*/true));
  app.CreateAccount(Account{.email = "root@example.com", .password = kAdminPassword, .role = "SA"});
  Browser admin(app.port());
  ASSERT_EQ(admin.SignIn(app.Path("/auth/admin-login"), "root@example.com", kAdminPassword).status,
            303);
  const boost::json::object failed{{"code", "fail"},
                                   {"errors", "Failed to send account activation email"}};

  const Response added =
      admin.PostJson(app.Path("/admin/add-user"),
                     R"({"firstname":"Ada","lastname":"Lovelace",)"
                     R"("email":"ada@example.com","role":"User","password":"Initial1!"})");
  EXPECT_EQ(added.status, 400);
  EXPECT_EQ(Json(added), failed);
  // The failed e-mail does not undo the creation: the account stays as a Draft, and its id serves
  // for the invite below, which has to fail in the same way.
  const auto stored = NewUserDBRepo(app.app().database())->FindByUsername("ada@example.com");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->Status, "Draft");

  const Response invited = admin.PostJson(app.Path("/admin/invite-user"), IdBody(stored->Id));
  EXPECT_EQ(invited.status, 400);
  EXPECT_EQ(Json(invited), failed);
  EXPECT_TRUE(smtp.Messages().empty());
}

}  // namespace
}  // namespace tovarel
