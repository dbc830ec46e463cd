#include "controllers/auth_controller.hpp"

#include <utility>

#include "base/logger.hpp"
#include "controllers/sign_in_limits.hpp"
#include "crypto/crypto_helper.hpp"
#include "http/cookies.hpp"
#include "http/form.hpp"
#include "http/plain_error.hpp"
#include "web/context_keys.hpp"
#include "web/current_session.hpp"
#include "web/store_unavailable.hpp"

namespace tovarel {
namespace {

constexpr std::string_view kEmptyFieldsMessage = "Username and password cannot be empty";
constexpr std::string_view kInvalidLoginMessage = "Invalid login";
constexpr std::string_view kDeviceLimitMessage = "This account login session exist in 2 devices";
constexpr int kMaxLiveSessions = 2;

bool PathMentionsAdmin(const http::Request& r) { return r.path.find("admin") != std::string::npos; }

}  // namespace

AuthController::AuthController(std::shared_ptr<AuthService> service,
                               std::shared_ptr<SessionStore> store,
                               std::shared_ptr<UserService> user_service,
                               std::shared_ptr<AttemptGuard> guard,
                               std::shared_ptr<PasswordLinkGrants> grants,
                               std::shared_ptr<Settings> settings,
                               std::shared_ptr<const Renderer> renderer,
                               std::shared_ptr<const TrustedProxies> proxies, std::string base_path)
    : service_(std::move(service)),
      store_(std::move(store)),
      user_service_(std::move(user_service)),
      guard_(std::move(guard)),
      grants_(std::move(grants)),
      settings_(std::move(settings)),
      renderer_(std::move(renderer)),
      proxies_(std::move(proxies)),
      base_path_(std::move(base_path)) {}

std::shared_ptr<AuthController> NewAuthController(
    std::shared_ptr<AuthService> service, std::shared_ptr<SessionStore> store,
    std::shared_ptr<UserService> user_service, std::shared_ptr<AttemptGuard> guard,
    std::shared_ptr<PasswordLinkGrants> grants, std::shared_ptr<Settings> settings,
    std::shared_ptr<const Renderer> renderer, std::shared_ptr<const TrustedProxies> proxies,
    std::string base_path) {
  return std::make_shared<AuthController>(
      std::move(service), std::move(store), std::move(user_service), std::move(guard),
      std::move(grants), std::move(settings), std::move(renderer), std::move(proxies),
      std::move(base_path));
}

std::string LoginAsLabel(std::string_view role) {
  if (role == "SA") return "Super Admin";
  if (role == "Admin") return "Admin";
  return "User";
}

http::Next AuthController::Login(http::ResponseWriter& w, http::Request& r) {
  // HEAD asks for the page's headers: it is never a submission, so never counts as a failure.
  if (http::IsGetOrHead(r)) {
    ShowLoginPage(w, r, {});
    return http::Done();
  }
  // A blocked address is turned away here, before it takes a place in the CPU lane's queue. A
  // guard in Redis is asked on the CPU lane only, never on this I/O thread.
  if (!guard_->remote() && TurnAwayBlocked(w, ClientAddress(r, *proxies_))) return http::Done();
  // The password is checked with bcrypt, on the CPU lane.
  return http::RunOn(http::Lane::kCpu,
                     [this](http::ResponseWriter& w, http::Request& r) { SubmitLogin(w, r); });
}

bool AuthController::TurnAwayBlocked(http::ResponseWriter& w, const std::string& address) const {
  // One read of the record answers both whether the address is blocked and for how long.
  const auto record = guard_->Record(address);
  if (!record) {
    AnswerStoreUnavailable(w);
    return true;
  }
  const auto now = store_->clock().Now();
  if (!BlockedAt(*record, now)) return false;
  SetRetryAfter(w.Header(), *record, now);
  http::PlainError(w, "Too many login attempts. Try again later.", 429);
  return true;
}

void AuthController::ShowLoginPage(http::ResponseWriter& w, http::Request& r,
                                   std::string_view message, std::string detail,
                                   bool offer_sign_out_others) const {
  ViewData data;
  data.Title = "Login";
  if (const auto* token = r.context.Get<std::string>(std::string(kCsrfContextKey))) {
    data.CSRF = *token;
  }
  data.IsAdmin = PathMentionsAdmin(r);
  data.ErrorCatch = std::string(message);
  if (!message.empty()) data.FormUsername = http::FormValue(r, "username");
  data.ErrorDetail = std::move(detail);
  data.OfferSignOutOthers = offer_sign_out_others;
  renderer_->AuthRender(w, "auth/login.html", std::move(data));
}

void AuthController::SubmitLogin(http::ResponseWriter& w, http::Request& r) {
  // Asked again: submissions that queued together stop getting guesses once one of them blocks.
  const std::string address = ClientAddress(r, *proxies_);
  if (TurnAwayBlocked(w, address)) return;

  const std::string username = http::FormValue(r, "username");
  const std::string password = http::FormValue(r, "password");
  if (username.empty() || password.empty()) {
    ShowLoginPage(w, r, kEmptyFieldsMessage);
    return;
  }

  auto checked = service_->Login(username, password);
  if (!checked) {
    Log("Login error:", checked.error().message());
    // A failure that cannot be counted is no answer to give: the guesser learns nothing more.
    if (!guard_->RegisterFail(address, username)) {
      AnswerStoreUnavailable(w);
      return;
    }
    // The note is left out when the record cannot be read: the failure itself was counted.
    const auto record = guard_->Record(address);
    ShowLoginPage(w, r, kInvalidLoginMessage,
                  AttemptsNote(record ? *record : std::nullopt, store_->clock().Now()));
    return;
  }
  const User& user = *checked;

  // Only a "Draft" account uses the sealed id (as its password-setting link), so only it needs a
  // usable AES key; every other account signs in without one.
  if (user.Status == "Draft") {
    auto token = EncryptAES(*settings_, user.Id.ToString());
    if (!token) {
      Log("Encryption error:", token.error().message());
      http::PlainError(w, "Internal server error", 500);
      return;
    }
    Log("Account in draft status for user:", user.Username);
    if (!grants_->Grant(user.Id.ToString(),
                        store_->clock().Now() + PasswordLinkGrants::kSignInRedirectLifetime)) {
      AnswerStoreUnavailable(w);
      return;
    }
    http::Redirect(w, base_path_ + "/account/reset-password?id=" + *token);
    return;
  }

  // Asked for past the device limit: the account's other sessions end, and with them their pages'
  // live connections; this browser then signs in in their place.
  if (http::FormValue(r, kSignOutOthersField) == "1") {
    const auto ended = store_->DeleteUserSessions(user.Id.ToString());
    if (!ended) {
      AnswerStoreUnavailable(w);
      return;
    }
    Log("Signed out other sessions for user:", user.Username, "sessions:", *ended);
  }
  // The device count and the new session are one step of the store, so two sign-ins at the same
  // moment cannot both pass the limit.
  const std::string session_id = randomID();
  const auto added =
      store_->SetWithinLimit(session_id,
                             Session{.UserId = user.Id.ToString(),
                                     .Username = user.Username,
                                     .Role = user.Role,
                                     .Expires = store_->clock().Now() + SessionDuration,
                                     .GroupId = {}},
                             kMaxLiveSessions);
  if (!added) {
    AnswerStoreUnavailable(w);
    return;
  }
  if (!*added) {
    ShowLoginPage(w, r, kDeviceLimitMessage, kDeviceLimitNote, true);
    return;
  }
  http::Cookie cookie;
  cookie.name = std::string(kSessionCookie);
  cookie.value = session_id;
  cookie.path = base_path_ + "/";
  cookie.http_only = true;
  cookie.secure = true;
  cookie.same_site = http::SameSite::kLax;
  http::SetCookie(w, cookie);
  // The session stands; failures that stay counted only make the guard stricter.
  if (auto cleared = guard_->RegisterSuccess(address, username); !cleared) {
    Log("Sign-in guard:", cleared.error().message());
  }
  // A failed entry is logged by the service; it does not undo the sign-in.
  (void)user_service_->LoginLog(user.Id, LoginAsLabel(user.Role), address);

  if (user.Role == "SA") {
    http::Redirect(w, base_path_ + "/admin/manage-user");
  } else if (user.Role == "Admin" || (user.Role == "User" && PathMentionsAdmin(r))) {
    http::Redirect(w, base_path_ + "/admin/home");
  } else {
    Log("Login successful for user:", user.Username, "with role:", user.Role);
    http::Redirect(w, base_path_ + "/customer/home");
  }
}

http::Next AuthController::Logout(http::ResponseWriter& w, http::Request& r) {
  return SignOut(w, r, "/auth/login");
}

http::Next AuthController::AdminLogout(http::ResponseWriter& w, http::Request& r) {
  return SignOut(w, r, "/auth/admin-login");
}

http::Next AuthController::SignOut(http::ResponseWriter& w, http::Request& r,
                                   std::string_view sign_in_path) {
  auto sign_out = [this, to = base_path_ + std::string(sign_in_path)](http::ResponseWriter& w,
                                                                      http::Request& r) {
    // HEAD asks for the answer's headers only: it never signs anyone out.
    if (r.method != "HEAD") {
      if (const auto session_id = http::ReadCookie(r, kSessionCookie)) {
        // Told that the session has not ended, the user can try again rather than leave a
        // browser signed in unknowingly.
        const auto live = store_->Get(*session_id);
        if (!live || (*live && !store_->Delete(*session_id))) {
          AnswerStoreUnavailable(w);
          return;
        }
      }
    }
    http::Redirect(w, to);
  };
  if (store_->remote()) return http::RunOn(http::Lane::kBlocking, std::move(sign_out));
  sign_out(w, r);
  return http::Done();
}

void AuthController::NotFound(http::ResponseWriter& w, http::Request&) {
  ViewData data;
  data.Title = "Not Found";
  renderer_->AuthRender(w, "auth/not-found.html", std::move(data));
}

}  // namespace tovarel
