// Account activation and password setting: the activation link, the reset page and the password
// submission that both pages post to.
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/logger.hpp"
#include "base/timestamp.hpp"
#include "controllers/replies.hpp"
#include "controllers/user_controller.hpp"
#include "crypto/activation_expiry.hpp"
#include "crypto/crypto_helper.hpp"
#include "crypto/password_rule.hpp"
#include "crypto/passwords.hpp"
#include "http/form.hpp"
#include "http/handler.hpp"
#include "http/plain_error.hpp"
#include "web/csrf_cookie.hpp"
#include "web/store_unavailable.hpp"

namespace tovarel {
namespace {

// States whose accounts the password links refuse. An active account already has its password:
// the links exist to set the first one, and an old e-mail must not reopen it.
bool LinkRefuses(const User& user) {
  return user.Status == "Active" || user.Status == "Locked" || user.Status == "Deleted";
}

// Why a text is not a UUID, in the words of a UUID parser.
std::string UuidParseError(std::string_view text) {
  switch (text.size()) {
    case 32:
    case 36:
    case 38:
    case 45:
      return "invalid UUID format";
    default:
      return "invalid UUID length: " + std::to_string(text.size());
  }
}

// The expiry of an activation link whose "id" opened to id; nothing when "e" holds no time or,
// for strict password links, when it is not bound to that account.
std::optional<Timestamp> LinkExpiry(std::string_view text, const Uuid& id, bool strict) {
  if (!strict) return Timestamp::ParseRFC3339(text);
  const auto expiry = ActivationExpiry::Parse(text);
  if (!expiry || expiry->account != id) return std::nullopt;
  return expiry->expiry;
}

// Whether password is the account's current one, which its history may not hold (the one chosen
// when the account was created), or one of the hashes of its history ("hash|hash|...").
bool UsedBefore(std::string_view password, const User& user) {
  if (CheckPasswordHash(password, user.Password)) return true;
  std::string_view history = user.OldPassword ? *user.OldPassword : std::string_view();
  while (!history.empty()) {
    const std::size_t bar = history.find('|');
    const std::string_view hash = history.substr(0, bar);
    if (!hash.empty() && hash != user.Password && CheckPasswordHash(password, hash)) return true;
    if (bar == std::string_view::npos) break;
    history.remove_prefix(bar + 1);
  }
  return false;
}

// The password form of a link: the account, and the link's sealed id, which the form posts back
// as "Id".
ViewData PasswordPage(http::ResponseWriter& w, const http::Request& r, std::string_view base_path,
                      User user, std::string sealed_id) {
  ViewData data;
  data.Title = "Reset Password";
  data.CSRF = PageCSRFToken(w, r, base_path);
  data.Data = std::move(user);
  data.AdminId = std::move(sealed_id);
  return data;
}

}  // namespace

http::Next UserController::Verify(http::ResponseWriter&, http::Request&) const {
  return http::RunOn(http::Lane::kBlocking, [this](http::ResponseWriter& w, http::Request& r) {
    const std::string sealed_id = QueryValue(r, "id");
    auto id_text = DecryptAES(*parts_.settings, sealed_id);
    if (!id_text) {
      http::PlainError(w, id_text.error().message() + " id", 500);
      return;
    }
    const auto id = Uuid::Parse(*id_text);
    if (!id) {
      http::PlainError(w, UuidParseError(*id_text) + " id parse", 500);
      return;
    }
    auto expiry_text = DecryptAES(*parts_.settings, QueryValue(r, "e"));
    if (!expiry_text) {
      http::PlainError(w, expiry_text.error().message() + " expire", 500);
      return;
    }
    const auto now = parts_.clock->WallNow();
    const auto expiry = LinkExpiry(*expiry_text, *id, parts_.grants->strict());
    if (!expiry || now > expiry->ToSysTime()) {
      http::PlainError(w, "Verification link has expired", 401);
      return;
    }
    auto user = parts_.service->FindByID(*id);
    if (!user) {
      http::PlainError(w, "Invalid url provided", 404);
      return;
    }
    if (user->Status == "Active") {
      http::PlainError(w, "User is already active", 401);
      return;
    }
    // A locked or deleted account stays so: the link must not undo it.
    if (LinkRefuses(*user)) {
      http::Redirect(w, base_path() + "/oops/error");
      return;
    }
    if (Status moved = parts_.service->UpdateUserStatus(*id, "Pending"); !moved) {
      http::PlainError(w, moved.error().message(), 500);
      return;
    }
    // The link was opened: the password pages open for the account until the link expires.
    if (!parts_.grants->Grant(id->ToString(),
                              parts_.clock->Now() + std::chrono::duration_cast<Clock::Duration>(
                                                        expiry->ToSysTime() - now))) {
      AnswerStoreUnavailable(w);
      return;
    }
    parts_.renderer->Render(w, "verify/reset-password.html",
                            PasswordPage(w, r, base_path(), std::move(user.value()), sealed_id));
  });
}

http::Next UserController::ResetPassword(http::ResponseWriter&, http::Request&) const {
  return http::RunOn(http::Lane::kBlocking, [this](http::ResponseWriter& w, http::Request& r) {
    const std::string sealed_id = QueryValue(r, "id");
    auto id_text = DecryptAES(*parts_.settings, sealed_id);
    if (!id_text) {
      http::PlainError(w, "Invalid link provided", 400);
      return;
    }
    const auto id = Uuid::Parse(*id_text);
    if (id) {
      const auto opens = parts_.grants->Opens(id->ToString());
      if (!opens) {
        AnswerStoreUnavailable(w);
        return;
      }
      if (!*opens) {
        http::PlainError(w, "Invalid link provided", 400);
        return;
      }
    }
    auto user = id ? parts_.service->FindByID(*id) : Result<User>(Error("invalid id"));
    if (!user || LinkRefuses(*user)) {
      http::Redirect(w, base_path() + "/oops/error");
      return;
    }
    parts_.renderer->AuthRender(
        w, "auth/reset-password.html",
        PasswordPage(w, r, base_path(), std::move(user.value()), sealed_id));
  });
}

http::Next UserController::SubmitPassword(http::ResponseWriter& w, http::Request& r) const {
  if (r.method != "POST") {
    http::MethodNotAllowed(w, "POST", "Method not allowed");
    return http::Done();
  }
  // The password is hashed with bcrypt, on the CPU lane; SetPassword hands on to the mail lane.
  return http::RunOn(http::Lane::kCpu, [this](http::ResponseWriter& w, http::Request& r) {
    return SetPassword(w, r);
  });
}

http::Next UserController::SetPassword(http::ResponseWriter& w, http::Request& r) const {
  auto id_text = DecryptAES(*parts_.settings, http::FormValue(r, "Id"));
  const auto id = id_text ? Uuid::Parse(*id_text) : std::nullopt;
  const auto opens = id ? parts_.grants->Opens(id->ToString()) : Result<bool>(false);
  if (!opens) {
    AnswerStoreUnavailable(w);
    return http::Done();
  }
  if (!*opens) {
    http::PlainError(w, "Invalid link provided", 400);
    return http::Done();
  }
  const std::string password = http::FormValue(r, "password");
  const std::string confirmation = http::FormValue(r, "password2");
  if (password.empty() || confirmation.empty()) {
    http::PlainError(w, "Password and confirm password are required", 400);
    return http::Done();
  }
  if (password != confirmation) {
    http::PlainError(w, "Password and confirm password do not match", 400);
    return http::Done();
  }

  // From the read of the history to its write, no other submission for this account runs.
  auto lock = password_locks_.Lock(id->ToString());
  auto found = parts_.service->FindByID(*id);
  if (!found) {
    http::PlainError(w, "Invalid link provided", 400);
    return http::Done();
  }
  User user = std::move(found.value());
  if (LinkRefuses(user)) {
    http::Redirect(w, base_path() + "/oops/error");
    return http::Done();
  }
  if (UsedBefore(password, user)) {
    http::PlainError(w, "New password cannot be the same as the old password", 400);
    return http::Done();
  }
  // The password rule comes after every refusal above, and leaves a password too long to hash to
  // the hashing's own refusal.
  if (const auto shortfall = PasswordRuleShortfall(password);
      shortfall && password.size() <= kBcryptMaxPasswordBytes) {
    http::PlainError(w, "Password needs " + *shortfall + ".", 400);
    return http::Done();
  }
  auto hash = HashPassword(password);
  if (!hash) {
    http::PlainError(w, "Failed to hash password", 400);
    return http::Done();
  }
  const std::string history = user.OldPassword.value_or("") + *hash + "|";
  if (Status stored = parts_.service->ResetPassword(*id, *hash, history); !stored) {
    http::PlainError(w, stored.error().message(), 500);
    return http::Done();
  }
  lock.unlock();
  // The password is stored; a grant left behind ends by itself.
  if (auto revoked = parts_.grants->Revoke(id->ToString()); !revoked) {
    Log("Password link grant not revoked:", revoked.error().message());
  }

  user.Password = std::move(hash.value());
  user.OldPassword = history;
  user.Status = "Active";
  // The password is stored: the confirmation e-mail goes out whatever happens to the client,
  // waiting for a mail thread if every one is busy.
  return http::RunCommitted(
      http::Lane::kMail, [this, user = std::move(user)](http::ResponseWriter& w, http::Request&) {
        SendPasswordChanged(w, user);
      });
}

// The confirmation e-mail logs its own failure; the password is set whatever it answers.
void UserController::SendPasswordChanged(http::ResponseWriter& w, const User& user) const {
  (void)SendSuccessResetPasswordEmail(*parts_.settings, user, MailOptions());
  http::Redirect(w, base_path() + "/account/reset-success");
}

EmailOptions UserController::MailOptions() const {
  EmailOptions options = parts_.email;
  options.now = [clock = parts_.clock] { return clock->WallNow(); };
  return options;
}

}  // namespace tovarel
