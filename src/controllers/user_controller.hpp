#pragma once

#include <memory>
#include <mutex>

#include "auth/password_link_grants.hpp"
#include "auth/session_store.hpp"
#include "base/clock.hpp"
#include "base/keyed_locks.hpp"
#include "config/config.hpp"
#include "controllers/render.hpp"
#include "http/handler.hpp"
#include "mail/email_helper.hpp"
#include "services/user_service.hpp"
#include "validators/validator.hpp"

namespace tovarel {

// What the user administration and account pages work with.
struct UserControllerParts {
  std::shared_ptr<UserService> service;
  std::shared_ptr<const Validator> validate;
  std::shared_ptr<const Renderer> renderer;
  std::shared_ptr<SessionStore> sessions;      // an account's sessions end when it is deleted
  std::shared_ptr<Settings> settings;          // read by the account e-mails at each send
  std::shared_ptr<const Clock> clock;          // link expiry and the e-mails' time
  std::shared_ptr<PasswordLinkGrants> grants;  // for whom the password pages open
  EmailOptions email;                          // templates and relay options; now comes from clock
};

// The user administration and account pages. A method that returns nothing answers on the
// connection's own thread; one that returns http::Next names, in its body, the lane that runs the
// rest (database, CPU for bcrypt, mail for SMTP).
class UserController {
 public:
  explicit UserController(UserControllerParts parts);

  // The user list page (role "SA" only, by the session guard); the list itself comes from
  // GetAllUsers.
  void ListUsers(http::ResponseWriter& w, http::Request& r) const;
  // {"data": [User...]} in the store's order, or {"data": null} when there is no account;
  // 500 "No user account found" when the store fails.
  http::Next GetAllUsers(http::ResponseWriter& w, http::Request& r) const;
  // The login log page; the entries come from GetLoginLogs.
  void LoginLogList(http::ResponseWriter& w, http::Request& r) const;
  // {"data": [LoginLog...]} for the account of the query parameter "id", or {"data": null}.
  // A session of role "SA" may read any account's log, any other session only its own (403).
  // 400 for an id that is missing or not a UUID; 500 with the store's text when it fails.
  http::Next GetLoginLogs(http::ResponseWriter& w, http::Request& r) const;
  // The page shown once a new password has been set.
  void ResetSuccess(http::ResponseWriter& w, http::Request& r) const;

  // GET and HEAD: the add-user form. Otherwise the create action: a JSON User, validated, stored as
  // "Draft" with a bcrypt hash and a new id, then the activation e-mail (by SMTP when APP_DEBUG is
  // "true", else through Mailjet). {"code": "success"}, or 400 {"code": "fail", "errors": ...}.
  http::Next AddNewUser(http::ResponseWriter& w, http::Request& r) const;
  // GET and HEAD: the update form for the query's "id". Otherwise the save action from the form
  // fields "Id", "email", "role", "firstname", "lastname": 303 to the user list, or the form again
  // with the validation messages. A changed role ends the account's sessions.
  http::Next UpdateUser(http::ResponseWriter& w, http::Request& r) const;
  // Deletes the account of the JSON body's "id" and ends its sessions; 409 for the last active
  // super administrator, whom the save action does not demote either. GET and HEAD: 405.
  http::Next DeleteUser(http::ResponseWriter& w, http::Request& r) const;
  // Sends the activation e-mail again to the account of the JSON body's "id". GET and HEAD: 405.
  http::Next InviteUser(http::ResponseWriter& w, http::Request& r) const;

  // The activation link: checks the sealed id and expiry (bound to the id, for strict password
  // links), moves the account to "Pending" and shows the password form; the password pages open
  // for the account until the link expires. Refuses "Active", "Locked" and "Deleted" accounts.
  http::Next Verify(http::ResponseWriter& w, http::Request& r) const;
  // The password page of the reset link given at sign-in. Refuses "Active", "Locked" and
  // "Deleted" accounts, and, for strict password links, accounts the page does not open for.
  http::Next ResetPassword(http::ResponseWriter& w, http::Request& r) const;
  // The password submission of both pages: stores the new hash, appends it to the history and
  // makes the account "Active", then sends the confirmation e-mail. One account at a time.
  http::Next SubmitPassword(http::ResponseWriter& w, http::Request& r) const;

 private:
  // The view with the caller's session and the page token, in the staff layout (a customer's in
  // the public layout).
  void RenderStaffPage(http::ResponseWriter& w, const http::Request& r, std::string_view view,
                       std::string title, std::optional<User> user = std::nullopt,
                       std::vector<std::string> errors = {}) const;
  http::Next CreateUser(http::ResponseWriter& w, http::Request& r) const;
  void SaveUser(http::ResponseWriter& w, http::Request& r) const;
  // Ends the account's sessions after its role changed or it was deleted; a failure is logged.
  void EndSessionsAfterChange(const std::string& user_id, std::string_view change) const;
  http::Next SetPassword(http::ResponseWriter& w, http::Request& r) const;
  Result<bool> IsLastActiveSuperAdmin(const User& user) const;
  void SendActivation(http::ResponseWriter& w, const User& user) const;
  void SendInvitation(http::ResponseWriter& w, const User& user) const;
  void SendPasswordChanged(http::ResponseWriter& w, const User& user) const;
  EmailOptions MailOptions() const;
  const std::string& base_path() const { return parts_.renderer->base_path(); }

  UserControllerParts parts_;
  // Password submissions of one account run one at a time, so that none loses a history entry.
  mutable KeyedLocks password_locks_;
  // Deletes and role changes run one at a time, so that two super administrators cannot each
  // remove the other.
  mutable std::mutex super_admin_changes_;
};

std::unique_ptr<UserController> NewUserController(UserControllerParts parts);

}  // namespace tovarel
