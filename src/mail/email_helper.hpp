#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/error.hpp"
#include "config/config.hpp"
#include "mail/smtp_client.hpp"
#include "metrics/counter.hpp"
#include "models/user.hpp"

namespace tovarel {

// How long an activation link stays usable.
inline constexpr std::chrono::seconds kActivationLinkLifetime{1440};

// The account e-mails sent and failed, by relay, for the metrics page. A failure is any e-mail
// that did not reach its relay, whatever stopped it (settings, template, link sealing, SMTP).
struct MailMetrics {
  struct Relay {
    metrics::Counter sent;
    metrics::Counter failed;
  };
  Relay main;     // EMAIL_*
  Relay mailjet;  // MAILJET_*
};

struct EmailOptions {
  std::filesystem::path templates_dir = "app/email_templates";
  SmtpOptions smtp;
  // The wall clock that dates the message and starts the activation link's lifetime.
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
  // Activation links whose sealed expiry names their account (ActivationExpiry), for strict
  // password links.
  bool bind_links_to_account = false;
  // Where the sends are counted; none: they are not.
  std::shared_ptr<MailMetrics> metrics;
};

// The account e-mails. Each reloads the settings, renders its template from templates_dir, sends
// one HTML message to the user's Email (with a blind copy to EMAIL_BCC when that is set) over a
// new SMTP connection, logs its outcome and returns the error, if any. They block for the whole
// exchange, at most the SMTP time limit.

// The activation e-mail through the main relay (EMAIL_*): confirmation.html with the activation
// link AppRootURL/account/verify?id=<sealed id>&e=<sealed ActivationExpiry>.
Status SendConfirmationEmail(Settings& settings, const User& user,
                             const EmailOptions& options = {});
// The same through the Mailjet relay (MAILJET_*), from MAILJET_EMAIL_SENDER.
Status MJSendConfirmationEmail(Settings& settings, const User& user,
                               const EmailOptions& options = {});
// The password-changed e-mail through the main relay: success-reset-password.html with the links
// to the customers' and the staff sign-in pages.
Status SendSuccessResetPasswordEmail(Settings& settings, const User& user,
                                     const EmailOptions& options = {});

}  // namespace tovarel
