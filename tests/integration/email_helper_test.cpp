/*
 * Sends the account e-mails to SMTP servers started by the tests, then checks the returned status,
 * the captured log and what the server received. A test starts its server first, because the port
 * has to go into the .env file that WriteSettings produces; only then does it call the sender with
 * Settings for that file and with EmailOptions. The fixture shares the file path, a fixed clock
 * and a log capture between these steps. The small decoders undo header and HTML encoding, so that
 * checks compare readable text.
 */
#include "mail/email_helper.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/logger.hpp"
#include "base/timestamp.hpp"
#include "crypto/crypto_helper.hpp"
#include "support/child_process.hpp"
#include "support/mute_relay.hpp"
#include "support/smtp_server.hpp"
#include "support/temp_dir.hpp"

namespace tovarel {
namespace {

using namespace std::chrono_literals;
using test::SmtpServerOptions;
using test::SmtpTestServer;

// The dash is not ASCII, so this subject has to travel as encoded words and is compared through
// DecodeHeaderWords. The password subject is plain ASCII and is compared as it arrives.
constexpr char kActivateSubject[] = "Aktivieren Sie Ihr Konto – Tovarel";
// The URL has a path of its own, so a link that kept only the host would fail the checks on
// /Tovarel/account/verify and /Tovarel/auth/login.
constexpr char kRootUrl[] = "https://pay.example.com/Tovarel";
// CRAM-MD5 stands last although the tests expect it to be chosen, so a sender that simply took the
// first entry of this list would be caught.
const std::vector<std::string> kAllMethods = {"PLAIN", "LOGIN", "CRAM-MD5"};

// A server that requires sign-in with the main relay's test login, offering methods.
SmtpServerOptions SignIn(std::vector<std::string> methods, std::string user = "mailer",
                         std::string password = "s3cret pass") {
  // The default user and password must match EMAIL_LOGIN and EMAIL_PASSWORD in WriteSettings. The
  // password contains a space and stands in single quotes in the .env file; the server is given it
  // without them, so the quotes must be gone by the time the sender signs in.
  SmtpServerOptions options;
  options.auth_methods = std::move(methods);
  options.user = std::move(user);
  options.password = std::move(password);
  return options;
}

// The id and the names are checked again later: the link test expects this exact id after
// decryption and the greeting "Hello Anna Berg,".
User Recipient() {
  User user;
  user.Id = *Uuid::Parse("6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab");
  user.Username = "anna";
  user.FirstName = "Anna";
  user.LastName = "Berg";
  user.Email = "anna@example.com";
  user.Role = "User";
  user.Status = "Draft";
  return user;
}

// Decodes the RFC 2047 B-words of a header value (the only kind the sender writes).
std::string DecodeHeaderWords(std::string value) {
  std::string out;
  // The marker is 10 characters long, so the payload runs from at + 10 up to the next "?=". The
  // search then resumes behind those two characters. Anything between two words, such as the white
  // space of a folded header, is dropped, as RFC 2047 asks for adjacent encoded words.
  for (std::size_t at = 0; (at = value.find("=?UTF-8?B?", at)) != std::string::npos;) {
    const std::size_t end = value.find("?=", at + 10);
    out += Base64Decode(value.substr(at + 10, end - at - 10)).value();
    at = end + 2;
  }
  // A value without encoded words comes back unchanged, so plain headers may be passed in too.
  return out.empty() ? value : out;
}

// The activation link in an e-mail body, with the HTML escaping of "&" undone.
std::string ActivationLink(const std::string& body) {
  const std::size_t start = body.find(std::string(kRootUrl) + "/account/verify?id=");
  if (start == std::string::npos) return {};
  // Stopping at a quote or at "<" finds the end of the link both inside an href attribute and in
  // visible text.
  std::string link = body.substr(start, body.find_first_of("\"<", start) - start);
  // Each replacement shortens the link by four characters, so the loop ends. "?id=X&amp;e=Y"
  // becomes "?id=X&e=Y"; without this step the search for "&e=" in the link test would find
  // nothing.
  for (std::size_t amp; (amp = link.find("&amp;")) != std::string::npos;) link.replace(amp, 5, "&");
  return link;
}

// A settings file in a fresh directory, the main relay and Mailjet pointed at test servers.
class AccountEmailTest : public testing::Test {
 protected:
  // Writes the complete file anew on each call, so changes from an earlier call do not linger.
  // Both ports default to 0, which is no usable relay port: a test has to pass the port of the
  // relay it wants to reach.
  void WriteSettings(const std::map<std::string, std::string>& changes = {}) {
    std::map<std::string, std::string> settings = {
        {"APP_NAME", "Tovarel Test"},
        {"APP_ROOT_URL", kRootUrl},
        {"AES_KEY", "0123456789abcdef0123456789abcdef"},
        {"EMAIL_HOST", "localhost"},
        {"EMAIL_PORT", "0"},
        {"EMAIL_SENDER", "no-reply@example.com"},
        {"EMAIL_LOGIN", "mailer"},
        {"EMAIL_PASSWORD", "'s3cret pass'"},
        {"EMAIL_COMFIRM_SUBJECT", "Your password has been set"},
        {"EMAIL_ACTIVATE_SUBJECT", kActivateSubject},
        {"EMAIL_BCC", "audit@example.com"},
        {"MAILJET_API_KEY", "mj-api-key"},
        {"MAILJET_SECRET_KEY", "mj-secret"},
        {"MAILJET_EMAIL_HOST", "localhost"},
        {"MAILJET_EMAIL_PORT", "0"},
        {"MAILJET_EMAIL_SENDER", "mailjet-sender@example.com"},
    };
    // A change replaces the default of the same key, or adds a key, so the file has one line for
    // each key. An empty value still yields a line, "KEY=", which is not the same as leaving the
    // key out.
    for (const auto& [key, value] : changes) settings[key] = value;
    std::string text;
    for (const auto& [key, value] : settings) text += key + "=" + value + "\n";
    test::WriteFile(env_file_, text);
  }

  // The clock callback captures the fixture and reads now_ when it is called, so the options must
  // not outlive the test. The login exemption for loopback relays is left at its default; tests
  // that want the stricter rule switch it off themselves.
  EmailOptions Options(const SmtpTestServer& server) const {
    EmailOptions options;
    options.templates_dir = std::filesystem::path(TOVAREL_SOURCE_DIR) / "app" / "email_templates";
    options.smtp.ca_file = server.ca_file().string();
    options.now = [this] { return now_; };
    return options;
  }

  static std::string Port(const SmtpTestServer& server) { return std::to_string(server.port()); }

  // The order of these members matters: env_file_ is built from dir_, and settings_ from
  // env_file_. Members are initialised in declaration order, so moving one up would make it read
  // an unset value.
  test::TempDir dir_;
  std::filesystem::path env_file_ = dir_.path() / ".env";
  // Constructed before a test has written the file, so the senders depend on the contents being
  // read after construction.
  Settings settings_{env_file_};
  // Fixed at 09:00 UTC on 15 December 2026, in whole seconds, so that an expiry formatted to
  // seconds can be compared exactly.
  std::chrono::system_clock::time_point now_ =
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 9h;
  LogCapture log_;
};

// Over STARTTLS with every mechanism mix, as to a relay elsewhere (no plain-text exemption).
TEST_F(AccountEmailTest, ActivationEmailOverStartTlsWithThePreferredMechanism) {
  struct Case {
    std::vector<std::string> offered;
    std::string used;
  };
  const Case cases[] = {
      {kAllMethods, "CRAM-MD5"}, {{"PLAIN", "LOGIN"}, "PLAIN"}, {{"LOGIN"}, "LOGIN"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    SmtpTestServer server(SignIn(c.offered));
    // Each pass has a new server and port, so the file is rewritten and read through a new
    // Settings; nothing read in an earlier pass can carry over.
    WriteSettings({{"EMAIL_PORT", Port(server)}});
    Settings settings(env_file_);
    EmailOptions options = Options(server);
    options.smtp.plain_login_to_loopback = false;

    const Status sent = SendConfirmationEmail(settings, Recipient(), options);
    ASSERT_TRUE(sent.ok()) << sent.error().message();

    // Held in a local because mail below refers into it.
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const test::ReceivedMail& mail = messages[0];
    EXPECT_TRUE(mail.secure);
    EXPECT_EQ(mail.auth_user, "mailer");
    EXPECT_EQ(mail.auth_method, c.used);
    EXPECT_EQ(mail.mail_from, "no-reply@example.com");
    // The blind copy belongs in the envelope only. The checks further down make sure that its
    // address appears nowhere in the headers, where the main recipient would see it.
    EXPECT_EQ(mail.rcpt_to, (std::vector<std::string>{"anna@example.com", "audit@example.com"}));
    EXPECT_EQ(mail.Header("From"), "no-reply@example.com");
    EXPECT_EQ(mail.Header("To"), "anna@example.com");
    EXPECT_EQ(mail.Header("MIME-Version"), "1.0");
    EXPECT_EQ(mail.Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(mail.Header("Content-Transfer-Encoding"), "quoted-printable");
    EXPECT_TRUE(mail.Header("Date").has_value());
    EXPECT_EQ(mail.HeaderBlock().find("audit@example.com"), std::string::npos);
    EXPECT_EQ(mail.Header("Bcc"), std::nullopt);
    ASSERT_TRUE(mail.Header("Subject").has_value());
    EXPECT_TRUE(mail.Header("Subject")->starts_with("=?UTF-8?B?"));
    EXPECT_EQ(DecodeHeaderWords(*mail.Header("Subject")), kActivateSubject);
    EXPECT_TRUE(log_.Contains("Confirmation email sent to: anna@example.com"));
  }
}

TEST_F(AccountEmailTest, ActivationLinkCarriesTheSealedIdAndAnExpiryTwentyFourMinutesOn) {
  SmtpTestServer server(SignIn(kAllMethods));
  WriteSettings({{"EMAIL_PORT", Port(server)}});
  ASSERT_TRUE(SendConfirmationEmail(settings_, Recipient(), Options(server)).ok());

  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string body = messages[0].DecodedBody();
  EXPECT_NE(body.find("Tovarel Test"), std::string::npos);
  EXPECT_NE(body.find("Hello Anna Berg,"), std::string::npos);
  const std::string link = ActivationLink(body);
  ASSERT_FALSE(link.empty()) << body;
  // ActivationLink returns a non-empty string only when it has matched "?id=", so this search
  // cannot fail. The sealed id lies between "?id=" and "&e=", and the sealed expiry takes up the
  // rest.
  const std::size_t id_at = link.find("?id=") + 4;
  const std::size_t e_at = link.find("&e=");
  ASSERT_NE(e_at, std::string::npos) << link;
  EXPECT_EQ(DecryptAES(settings_, link.substr(id_at, e_at - id_at)).value(),
            "6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab");
  const std::string expiry = DecryptAES(settings_, link.substr(e_at + 3)).value();
  // 1440 seconds are 24 minutes, so a mail sent at 09:00 UTC expires at 09:24 UTC. This check
  // fixes the text, with local offset and whole seconds; the next one fixes the instant, whatever
  // the time zone of the machine.
  EXPECT_EQ(expiry, Timestamp::FromSysTimeLocal(now_ + 1440s).ToRFC3339Seconds());
  EXPECT_EQ(Timestamp::ParseRFC3339(expiry)->ToSysTime(), now_ + 24min);
}

TEST_F(AccountEmailTest, PasswordChangedEmailOverImplicitTls) {
  SmtpServerOptions implicit_tls = SignIn(kAllMethods);
  implicit_tls.implicit_tls = true;
  SmtpTestServer server(implicit_tls);
  WriteSettings({{"EMAIL_PORT", Port(server)}});
  EmailOptions options = Options(server);
  // The test server listens on a port of its own, so the sender must be told that this one speaks
  // TLS from the first byte. Otherwise it would wait for a plain greeting while the server waits
  // for a handshake.
  options.smtp.implicit_tls_port = server.port();

  const Status sent = SendSuccessResetPasswordEmail(settings_, Recipient(), options);
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const test::ReceivedMail& mail = messages[0];
  EXPECT_TRUE(mail.secure);
  EXPECT_EQ(mail.servername, "localhost");
  EXPECT_EQ(mail.auth_method, "CRAM-MD5");
  EXPECT_EQ(mail.Header("Subject"), "Your password has been set");
  EXPECT_EQ(mail.rcpt_to, (std::vector<std::string>{"anna@example.com", "audit@example.com"}));
  const std::string body = mail.DecodedBody();
  EXPECT_NE(body.find("href=\"https://pay.example.com/Tovarel/auth/login\""), std::string::npos);
  EXPECT_NE(body.find("href=\"https://pay.example.com/Tovarel/auth/admin-login\""),
            std::string::npos);
  EXPECT_EQ(ActivationLink(body), "");
  // The password mail logs the same "Confirmation email" wording as the activation mail.
  EXPECT_TRUE(log_.Contains("Confirmation email sent to: anna@example.com"));
}

TEST_F(AccountEmailTest, MailjetRouteUsesItsOwnRelaySenderAndLogin) {
  // The server knows only the Mailjet key pair, so a sender that mixed in EMAIL_LOGIN could not
  // sign in here.
  SmtpTestServer server(
      {.auth_methods = kAllMethods, .user = "mj-api-key", .password = "mj-secret"});
  // The main relay points nowhere: only the Mailjet settings may be used.
  WriteSettings({{"MAILJET_EMAIL_PORT", Port(server)},
                 {"EMAIL_PORT", std::to_string(test::FreeLocalPort())}});
  const Status sent = MJSendConfirmationEmail(settings_, Recipient(), Options(server));
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].auth_user, "mj-api-key");
  EXPECT_EQ(messages[0].mail_from, "mailjet-sender@example.com");
  EXPECT_EQ(messages[0].Header("From"), "mailjet-sender@example.com");
  // The blind copy and the subject still come from EMAIL_BCC and EMAIL_ACTIVATE_SUBJECT: host,
  // port, sender and login are what the Mailjet route replaces.
  EXPECT_EQ(messages[0].rcpt_to,
            (std::vector<std::string>{"anna@example.com", "audit@example.com"}));
  EXPECT_EQ(DecodeHeaderWords(*messages[0].Header("Subject")), kActivateSubject);
  EXPECT_FALSE(ActivationLink(messages[0].DecodedBody()).empty());
}

TEST_F(AccountEmailTest, AnEmptyBccSettingMeansNoBlindCopy) {
  SmtpTestServer server(SignIn(kAllMethods));
  WriteSettings({{"EMAIL_PORT", Port(server)}, {"EMAIL_BCC", ""}});
  const Status sent = SendSuccessResetPasswordEmail(settings_, Recipient(), Options(server));
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rcpt_to, std::vector<std::string>{"anna@example.com"});
}

// A relay that offers no TLS gets the login only when it is on a loopback address.
TEST_F(AccountEmailTest, LoginTravelsInPlainTextOnlyToALoopbackRelay) {
  SmtpServerOptions plain = SignIn({"PLAIN"});
  plain.starttls = false;
  plain.allow_insecure_auth = true;
  SmtpTestServer server(plain);
  WriteSettings({{"EMAIL_PORT", Port(server)}});

  // Both sends use the same server and settings and differ only in this flag, so the refusal can
  // be traced to it. The server itself would accept the login without TLS.
  EmailOptions as_if_remote = Options(server);
  as_if_remote.smtp.plain_login_to_loopback = false;
  const Status refused = SendSuccessResetPasswordEmail(settings_, Recipient(), as_if_remote);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("offers no TLS"), std::string::npos)
      << refused.error().message();
  EXPECT_TRUE(log_.Contains("Error sending email : the SMTP relay localhost:" + Port(server) +
                            " offers no TLS"));
  // Checked before the second send, so that the single message counted afterwards must be the
  // permitted one.
  EXPECT_TRUE(server.Messages().empty());

  const Status sent = SendSuccessResetPasswordEmail(settings_, Recipient(), Options(server));
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  ASSERT_EQ(server.Messages().size(), 1u);
  EXPECT_FALSE(server.Messages()[0].secure);
  EXPECT_EQ(server.Messages()[0].auth_user, "mailer");
}

TEST_F(AccountEmailTest, WithoutALoginAPlainRelayIsFineAnywhere) {
  SmtpServerOptions plain;
  plain.starttls = false;
  SmtpTestServer server(plain);
  WriteSettings({{"EMAIL_PORT", Port(server)}, {"EMAIL_LOGIN", ""}, {"EMAIL_PASSWORD", ""}});
  EmailOptions options = Options(server);
  // Even with the loopback exemption off the send succeeds: what the sender refuses is exposing a
  // login, not using a connection without TLS.
  options.smtp.plain_login_to_loopback = false;
  const Status sent = SendConfirmationEmail(settings_, Recipient(), options);
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  ASSERT_EQ(server.Messages().size(), 1u);
  EXPECT_FALSE(server.Messages()[0].secure);
  EXPECT_EQ(server.Messages()[0].auth_user, "");
}

TEST_F(AccountEmailTest, EachFailureIsLoggedReturnedAndSendsNothing) {
  // One server serves all the cases, so the check after the loop covers every one of them.
  SmtpTestServer server(SignIn(kAllMethods));
  test::TempDir no_templates;
  // A case alters the file through settings, the call through change, or removes the file.
  // log_line names the stage that has to fail, such as loading the template or encrypting the id,
  // and error is a part of the returned message.
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    std::function<void(EmailOptions&, User&)> change;
    bool remove_env_file;
    const char* log_line;
    const char* error;
  };
  const auto none = [](EmailOptions&, User&) {};
  const Case cases[] = {
      {"no .env", {}, none, true, "Error loading .env file: open ", "No such file"},
      {"template missing",
       {},
       [&](EmailOptions& o, User&) { o.templates_dir = no_templates.path(); },
       false,
       "Error loading email template: open ",
       "confirmation.html"},
      {"bad AES key", {{"AES_KEY", "short"}}, none, false, "Error encrypting user ID: ", ""},
      {"relay down",
       {{"EMAIL_PORT", std::to_string(test::FreeLocalPort())}},
       none,
       false,
       "Error sending email : ",
       ""},
      {"untrusted certificate",
       {},
       [](EmailOptions& o, User&) { o.smtp.ca_file.clear(); },
       false,
       "Error sending email : ",
       "certificate"},
      {"wrong password", {{"EMAIL_PASSWORD", "wrong"}}, none, false, "Error sending email : ", ""},
      {"no recipient address",
       {},
       [](EmailOptions&, User& u) { u.Email.clear(); },
       false,
       "Error sending email : invalid recipient address",
       ""},
      {"malformed Bcc",
       {{"EMAIL_BCC", "audit at example"}},
       none,
       false,
       "Error sending email : invalid Bcc address",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> settings = c.settings;
    // Fills in the port only where the case has not set one: "relay down" keeps its unused port,
    // while the others reach the server.
    settings.try_emplace("EMAIL_PORT", Port(server));
    WriteSettings(settings);
    if (c.remove_env_file) std::filesystem::remove(env_file_);
    Settings fresh(env_file_);
    EmailOptions options = Options(server);
    User user = Recipient();
    // Runs after the defaults are in place, on objects made for this pass, so an edit cannot leak
    // into the next case.
    c.change(options, user);
    // A capture for this case alone; with the fixture's log_, a line from an earlier case could
    // satisfy the check.
    const LogCapture log;

    const Status sent = SendConfirmationEmail(fresh, user, options);
    ASSERT_FALSE(sent.ok());
    EXPECT_NE(sent.error().message().find(c.error), std::string::npos) << sent.error().message();
    EXPECT_TRUE(log.Contains(c.log_line)) << log.Text();
    // The returned message must also appear in the log, so the caller and the log tell the same
    // cause.
    EXPECT_TRUE(log.Contains(sent.error().message())) << log.Text();
    EXPECT_FALSE(log.Contains("Confirmation email sent to:"));
  }
  EXPECT_TRUE(server.Messages().empty());
}

TEST_F(AccountEmailTest, ARelayThatStallsIsGivenUpAtTheTimeLimit) {
  SmtpServerOptions stalling = SignIn(kAllMethods);
  stalling.stall_data = true;
  SmtpTestServer server(stalling);
  WriteSettings({{"EMAIL_PORT", Port(server)}});
  EmailOptions options = Options(server);
  // Limits the whole send; the error gives it in milliseconds, so 2s appears as 2000 ms.
  options.smtp.total_timeout = 2s;
  const Status sent = SendSuccessResetPasswordEmail(settings_, Recipient(), options);
  ASSERT_FALSE(sent.ok());
  EXPECT_NE(sent.error().message().find("did not finish within 2000 ms"), std::string::npos)
      << sent.error().message();
  EXPECT_TRUE(log_.Contains("Error sending email : "));
}

// A relay that takes the connection and never greets is given up at the connect limit, and the
// error says that this limit ended the send.
TEST_F(AccountEmailTest, ARelayThatNeverGreetsIsGivenUpAtTheConnectLimit) {
  test::MuteRelay mute;
  WriteSettings({{"EMAIL_PORT", std::to_string(mute.port())}});
  // Filled by hand because Options needs an SmtpTestServer. No CA file is set, since a relay that
  // never greets does not get as far as TLS.
  EmailOptions options;
  options.templates_dir = std::filesystem::path(TOVAREL_SOURCE_DIR) / "app" / "email_templates";
  // This limit has to cover the wait for the greeting as well, because the connection itself
  // succeeds. It appears in the error as 1000 ms.
  options.smtp.connect_timeout = 1s;
  const Status sent = SendSuccessResetPasswordEmail(settings_, Recipient(), options);
  ASSERT_FALSE(sent.ok());
  EXPECT_NE(sent.error().message().find("did not answer within the connect limit of 1000 ms"),
            std::string::npos)
      << sent.error().message();
  EXPECT_TRUE(log_.Contains("Error sending email : "));
}

}  // namespace
}  // namespace tovarel
