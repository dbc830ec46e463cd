#pragma once

#include <memory>

#include "controllers/render.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "services/user_service.hpp"
#include "validators/validator.hpp"

namespace tovarel {

// The user administration and account pages.
class UserController {
 public:
  UserController(std::shared_ptr<UserService> service, std::shared_ptr<const Validator> validate,
                 std::shared_ptr<const Renderer> renderer);

  // The user list page (role "SA" only, by the session guard); the list itself comes from
  // GetAllUsers.
  void ListUsers(http::ResponseWriter& w, http::Request& r) const;
  // {"data": [User...]} in the store's order, or {"data": null} when there is no account;
  // 500 "No user account found" when the store fails.
  void GetAllUsers(http::ResponseWriter& w, http::Request& r) const;
  // The login log page; the entries come from GetLoginLogs.
  void LoginLogList(http::ResponseWriter& w, http::Request& r) const;
  // {"data": [LoginLog...]} for the account of the query parameter "id", or {"data": null}.
  // A session of role "SA" may read any account's log, any other session only its own (403).
  // 400 for an id that is missing or not a UUID; 500 with the store's text when it fails.
  void GetLoginLogs(http::ResponseWriter& w, http::Request& r) const;
  // The page shown once a new password has been set.
  void ResetSuccess(http::ResponseWriter& w, http::Request& r) const;

 private:
  void RenderStaffPage(http::ResponseWriter& w, const http::Request& r, std::string_view view,
                       std::string title) const;

  std::shared_ptr<UserService> service_;
  std::shared_ptr<const Validator> validate_;
  std::shared_ptr<const Renderer> renderer_;
};

std::unique_ptr<UserController> NewUserController(std::shared_ptr<UserService> service,
                                                  std::shared_ptr<const Validator> validate,
                                                  std::shared_ptr<const Renderer> renderer);

}  // namespace tovarel
