#include "app/routes.hpp"

#include "controllers/auth_controller.hpp"
#include "controllers/home_controller.hpp"
#include "controllers/pay_controller.hpp"
#include "controllers/user_controller.hpp"
#include "http/router.hpp"
#include "http/static_files.hpp"
#include "middleware/auth.hpp"
#include "middleware/csrf.hpp"
#include "middleware/response_headers.hpp"
#include "models/session.hpp"

namespace tovarel {
namespace {

// A handler calling one method of a shared controller.
template <class Controller, class Method>
http::Handler Bind(const std::shared_ptr<Controller>& controller, Method method) {
  return [controller, method](http::ResponseWriter& w, http::Request& r) {
    ((*controller).*method)(w, r);
  };
}

}  // namespace

http::Handler BuildRoutes(const RouteTargets& t) {
  auto router = std::make_shared<http::Router>();
  const std::string& base = t.base_path;
  // Signed-in answers are never stored by a browser or a cache on the way.
  const auto session_guard = [&t]() -> http::Middleware {
    return [guard = Auth(t.sessions, t.base_path)](http::Handler next) {
      return NoStore(guard(std::move(next)));
    };
  };
  const auto csrf = [&t](http::Handler next) {
    return CSRFMiddleware(std::move(next), t.base_path);
  };

  router->Handle("/static/", http::StaticFiles(t.static_dir, "/static/"));
  router->Handle("/", Bind(t.home, &HomeController::Landing));
  router->Handle(base + "/oops/error", Bind(t.home, &HomeController::DefaultError));
  router->Handle(base + "/account/reset-success", Bind(t.users, &UserController::ResetSuccess));
  router->Handle(base + "/account/not-found", Bind(t.auth, &AuthController::NotFound));
  // A sign-in may redirect to the password-setting address, which carries a sealed token.
  router->Handle(base + "/auth/login",
                 NoReferrerForSubmissions(csrf(Bind(t.auth, &AuthController::Login))));
  router->Handle(base + "/auth/logout", csrf(Bind(t.auth, &AuthController::Logout)));
  router->Handle(base + "/auth/admin-login",
                 NoReferrerForSubmissions(csrf(Bind(t.auth, &AuthController::Login))));
  router->Handle(base + "/auth/admin-logout", csrf(Bind(t.auth, &AuthController::AdminLogout)));
  router->Handle(base + "/customer/home", session_guard()(Bind(t.home, &HomeController::Index)));
  router->Handle(base + "/admin/home", session_guard()(Bind(t.home, &HomeController::AdminIndex)));
  router->Handle(base + "/admin/manage-user",
                 session_guard()(Bind(t.users, &UserController::ListUsers)));
  router->Handle(base + "/admin/get-all-user",
                 session_guard()(Bind(t.users, &UserController::GetAllUsers)));
  router->Handle(base + "/admin/login-log-list",
                 session_guard()(csrf(Bind(t.users, &UserController::LoginLogList))));
  router->Handle(base + "/admin/get-login-logs",
                 session_guard()(csrf(Bind(t.users, &UserController::GetLoginLogs))));
  router->Handle(base + "/admin/get-pay-histories",
                 session_guard()(csrf(Bind(t.pay, &PayController::GetPayHistories))));
  router->Handle(base + "/admin/confirm-payment",
                 session_guard()(csrf(Bind(t.pay, &PayController::SavePayHistory))));
  router->Handle(base + "/admin/delete-all-histories",
                 session_guard()(csrf(Bind(t.pay, &PayController::DeletePayHistories))));

  return [router](http::ResponseWriter& w, http::Request& r) { router->ServeHTTP(w, r); };
}

}  // namespace tovarel
