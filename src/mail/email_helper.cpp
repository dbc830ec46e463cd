/*
 * Builds account e-mails from the configuration and a template, and sends them over one of two
 * SMTP routes. Each public function runs a send and passes its status through Counted. Inside, the
 * configuration is loaded, the links are put into the template data, and RenderAndSend renders,
 * composes and delivers. The first failing step ends the send: Fail logs it and its error becomes
 * the result.
 */
#include "mail/email_helper.hpp"

#include <string>

#include "base/logger.hpp"
#include "base/timestamp.hpp"
#include "crypto/activation_expiry.hpp"
#include "crypto/crypto_helper.hpp"
#include "mail/email_template.hpp"
#include "mail/mail_message.hpp"

namespace tovarel {
namespace {

constexpr char kConfirmationTemplate[] = "confirmation.html";
constexpr char kSuccessResetTemplate[] = "success-reset-password.html";

// The relay and sender of one route.
struct MailRoute {
  SmtpRelay relay;
  std::string sender;
};

MailRoute MainRoute(const Config& config) {
  return {{config.EmailHost, config.EmailPort, config.EmailLogin, config.EmailPassword},
          config.EmailSender};
}

// The two Mailjet keys fill the places that hold login and password in MainRoute, so SendSmtp
// needs no special case for this relay.
MailRoute MailjetRoute(const Config& config) {
  return {{config.MailJetEmailHost, config.MailJetEmailPort, config.MailJetApiKey,
           config.MailJetSecretKey},
          config.MailJetEmailSender};
}

// Returns the error it was given, so that a caller can log and leave in one statement.
Status Fail(const char* what, const Error& error) {
  Log(what, error.message());
  return error;
}

// Renders the template, sends the message and logs the outcome.
Status RenderAndSend(const std::string& template_file, const AccountVerification& data,
                     const Config& config, const MailRoute& route, const std::string& subject,
                     const EmailOptions& options) {
  Result<std::string> html = LoadEmailTemplate(options.templates_dir / template_file, data);
  if (!html) return Fail("Error loading email template:", html.error());

  const MailMessage message{route.sender, data.Person.Email, config.EmailBCC, subject,
                            *html,        options.now()};
  Result<std::string> text = ComposeMessage(message);
  if (!text) return Fail("Error sending email :", text.error());
  // This list tells the relay whom to deliver to. The blind copy is added only when one is
  // configured, since an empty entry would be a recipient without an address.
  std::vector<std::string> recipients{message.to};
  if (!message.bcc.empty()) recipients.push_back(message.bcc);
  if (Status sent = SendSmtp(route.relay, message.from, recipients, *text, options.smtp); !sent) {
    return Fail("Error sending email :", sent.error());
  }
  Log("Confirmation email sent to:", data.Person.Email);
  return {};
}

// The route is passed as a function because the configuration it reads from is loaded only in
// here.
Status SendActivationEmail(Settings& settings, const User& user, const EmailOptions& options,
                           MailRoute (*route)(const Config&)) {
  Result<Config> config = settings.Load();
  if (!config) return Fail("Error loading .env file:", config.error());
  // The deadline is counted from options.now(), the same clock that RenderAndSend hands to the
  // message, so a caller that replaces the clock controls both.
  ActivationExpiry expiry{Timestamp::FromSysTimeLocal(options.now() + kActivationLinkLifetime),
                          std::nullopt};
  // Puts the account into the sealed expiry as well, which ties it to the user whose id is sealed
  // separately. Otherwise the account stays empty and the expiry names no user.
  if (options.bind_links_to_account) expiry.account = user.Id;
  Result<std::string> sealed_id = EncryptAES(settings, user.Id.ToString());
  if (!sealed_id) return Fail("Error encrypting user ID:", sealed_id.error());
  Result<std::string> sealed_expiry = EncryptAES(settings, expiry.ToText());
  if (!sealed_expiry) return Fail("Error encrypting expiration time:", sealed_expiry.error());

  AccountVerification data{user, config->AppName, {}, {}, {}};
  // Both values are encrypted before they enter the link, so neither the user id nor the deadline
  // can be read from it.
  data.VerificationURL =
      config->AppRootURL + "/account/verify?id=" + *sealed_id + "&e=" + *sealed_expiry;
  return RenderAndSend(kConfirmationTemplate, data, *config, route(*config),
                       config->EmailActivateSubject, options);
}

// Counts the outcome of one e-mail through relay, when the options say where.
Status Counted(Status status, MailMetrics::Relay MailMetrics::*relay, const EmailOptions& options) {
  if (options.metrics) {
    // A pointer to member picks the counter, so one function serves both relays. The status is
    // only read here, and goes back to the caller unchanged.
    MailMetrics::Relay& counts = (*options.metrics).*relay;
    (status ? counts.sent : counts.failed).Add();
  }
  return status;
}

Status SendSuccessReset(Settings& settings, const User& user, const EmailOptions& options) {
  Result<Config> config = settings.Load();
  if (!config) return Fail("Error loading .env file:", config.error());
  // The three link fields start empty. VerificationURL stays so here, because this message has
  // nothing to confirm and so needs no encryption either.
  AccountVerification data{user, config->AppName, {}, {}, {}};
  data.FrontendLoginURL = config->AppRootURL + "/auth/login";
  data.BackendLoginURL = config->AppRootURL + "/auth/admin-login";
  return RenderAndSend(kSuccessResetTemplate, data, *config, MainRoute(*config),
                       config->EmailConfirmSubject, options);
}

}  // namespace

Status SendConfirmationEmail(Settings& settings, const User& user, const EmailOptions& options) {
  // The whole send runs before Counted sees its status, so a failure that never reached the relay,
  // such as an unreadable configuration, also counts as failed for it.
  return Counted(SendActivationEmail(settings, user, options, MainRoute), &MailMetrics::main,
                 options);
}

Status MJSendConfirmationEmail(Settings& settings, const User& user, const EmailOptions& options) {
  // Differs from SendConfirmationEmail only in relay, sender and counter; link, template, subject
  // and blind copy are made the same way.
  return Counted(SendActivationEmail(settings, user, options, MailjetRoute), &MailMetrics::mailjet,
                 options);
}

Status SendSuccessResetPasswordEmail(Settings& settings, const User& user,
                                     const EmailOptions& options) {
  return Counted(SendSuccessReset(settings, user, options), &MailMetrics::main, options);
}

}  // namespace tovarel
