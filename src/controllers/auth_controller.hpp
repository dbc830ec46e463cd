#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "auth/password_link_grants.hpp"
#include "auth/security_guard.hpp"
#include "auth/session_store.hpp"
#include "config/config.hpp"
#include "controllers/render.hpp"
#include "http/client_address.hpp"
#include "http/handler.hpp"
#include "services/auth_service.hpp"
#include "services/user_service.hpp"

namespace tovarel {

// Sign-in, sign-out and the not-found page.
class AuthController {
 public:
  AuthController(std::shared_ptr<AuthService> service, std::shared_ptr<SessionStore> store,
                 std::shared_ptr<UserService> user_service, std::shared_ptr<AttemptGuard> guard,
                 std::shared_ptr<PasswordLinkGrants> grants, std::shared_ptr<Settings> settings,
                 std::shared_ptr<const Renderer> renderer,
                 std::shared_ptr<const TrustedProxies> proxies, std::string base_path);

  // BasePath + "/auth/login" and "/auth/admin-login": GET and HEAD show the page, any other
  // method signs in, on the CPU lane (a bcrypt comparison). A submission with the field
  // "sign_out_others" set to "1" ends the account's other sessions once the password is right.
  http::Next Login(http::ResponseWriter& w, http::Request& r);
  // Remove the session named by the "session_id" cookie, then back to the matching sign-in page.
  // HEAD gets the redirect and removes nothing.
  http::Next Logout(http::ResponseWriter& w, http::Request& r);
  http::Next AdminLogout(http::ResponseWriter& w, http::Request& r);
  void NotFound(http::ResponseWriter& w, http::Request& r);

 private:
  // detail: a second line under the message; offer_sign_out_others: the way past the device
  // limit. A refused submission keeps its user name in the form.
  void ShowLoginPage(http::ResponseWriter& w, http::Request& r, std::string_view message,
                     std::string detail = {}, bool offer_sign_out_others = false) const;
  // 429 with Retry-After when the address is blocked; true when it was.
  // Answers a blocked address 429, and 503 when the guard cannot be asked; true when it answered.
  bool TurnAwayBlocked(http::ResponseWriter& w, const std::string& address) const;
  void SubmitLogin(http::ResponseWriter& w, http::Request& r);
  // Ends the cookie's session, on the blocking lane when the store is remote.
  http::Next SignOut(http::ResponseWriter& w, http::Request& r, std::string_view sign_in_path);

  std::shared_ptr<AuthService> service_;
  std::shared_ptr<SessionStore> store_;
  std::shared_ptr<UserService> user_service_;
  std::shared_ptr<AttemptGuard> guard_;
  std::shared_ptr<PasswordLinkGrants> grants_;  // the password page a "Draft" sign-in leads to
  std::shared_ptr<Settings> settings_;
  std::shared_ptr<const Renderer> renderer_;
  std::shared_ptr<const TrustedProxies> proxies_;
  std::string base_path_;
};

std::shared_ptr<AuthController> NewAuthController(
    std::shared_ptr<AuthService> service, std::shared_ptr<SessionStore> store,
    std::shared_ptr<UserService> user_service, std::shared_ptr<AttemptGuard> guard,
    std::shared_ptr<PasswordLinkGrants> grants, std::shared_ptr<Settings> settings,
    std::shared_ptr<const Renderer> renderer, std::shared_ptr<const TrustedProxies> proxies,
    std::string base_path);

// The login log label of a role: "Super Admin", "Admin", or "User" for every other role.
std::string LoginAsLabel(std::string_view role);

}  // namespace tovarel
