#include "app/routes.hpp"

#include "app/metrics_page.hpp"
#include "auth/session_store.hpp"
#include "controllers/auth_controller.hpp"
#include "controllers/home_controller.hpp"
#include "controllers/pay_controller.hpp"
#include "controllers/user_controller.hpp"
#include "http/router.hpp"
#include "http/static/static_files.hpp"
#include "middleware/auth.hpp"
#include "middleware/csrf.hpp"
#include "middleware/response_headers.hpp"
#include "notifications/notify_endpoints.hpp"
#include "notifications/ws_handler.hpp"

namespace tovarel {
namespace {

// A handler calling one method of a shared controller; the method says where it runs.
template <class Controller, class Method>
http::Handler Bind(const std::shared_ptr<Controller>& controller, Method method) {
  return [controller, method](http::ResponseWriter& w, http::Request& r) {
    return ((*controller).*method)(w, r);
  };
}

}  // namespace

std::shared_ptr<const http::Router> BuildRoutes(const RouteTargets& t) {
  // A sign-in form holds a user name, a password and a token: with room for a multipart form's
  // framing, this is more than it ever needs.
  constexpr std::size_t kSignInFormBytes = 16 * 1024;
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

  // Guards run on the connection's thread and decide before any hop; each controller method says
  // which lane runs the rest.
  router->Handle("/static/", http::StaticFiles(t.static_dir, "/static/"));
  // The notification routes never block: they only hand messages to the connections' queues.
  router->Handle("/ws", Bind(t.hub, &Hub::HandleWS));
  // An announcement is a few short fields. One larger than a page's outbound queue could never be
  // delivered: every page would be closed as too slow, then fed it again when it reconnects.
  constexpr std::size_t kAnnouncementBytes = 64 * 1024;
  router->Handle(base + "/ws-notify", NotifyAllHandler(t.hub, t.settings), kAnnouncementBytes);
  router->Handle(base + "/notify-cust",
                 session_guard()(NotifyCallerHandler(t.hub, t.sessions, base)), kAnnouncementBytes);
  // For a Prometheus server, which scrapes the instance itself rather than through the front
  // server.
  router->Handle("/metrics", MetricsHandler(t.metrics, t.settings));
  router->Handle("/", Bind(t.home, &HomeController::Landing));
  router->Handle(base + "/oops/error", Bind(t.home, &HomeController::DefaultError));
  // The password pages' addresses carry a sealed id: never passed on, never stored.
  router->Handle(base + "/account/verify",
                 NoStore(NoReferrer(Bind(t.users, &UserController::Verify))));
  router->Handle(base + "/account/reset-success", Bind(t.users, &UserController::ResetSuccess));
  router->Handle(base + "/account/not-found", Bind(t.auth, &AuthController::NotFound));
  router->Handle(base + "/account/reset-password",
                 NoStore(NoReferrer(Bind(t.users, &UserController::ResetPassword))));
  router->Handle(base + "/account/submit-reset-password",
                 Bind(t.users, &UserController::SubmitPassword));
  // A sign-in may redirect to the password-setting address, which carries a sealed token.
  const auto sign_in = NoReferrerForSubmissions(csrf(Bind(t.auth, &AuthController::Login)));
  router->Handle(base + "/auth/login", sign_in, kSignInFormBytes);
  router->Handle(base + "/auth/admin-login", sign_in, kSignInFormBytes);
  router->Handle(base + "/auth/logout", csrf(Bind(t.auth, &AuthController::Logout)),
                 kSignInFormBytes);
  router->Handle(base + "/auth/admin-logout", csrf(Bind(t.auth, &AuthController::AdminLogout)),
                 kSignInFormBytes);
  router->Handle(base + "/customer/home", session_guard()(Bind(t.home, &HomeController::Index)));
  router->Handle(base + "/admin/home", session_guard()(Bind(t.home, &HomeController::AdminIndex)));
  router->Handle(base + "/admin/manage-user",
                 session_guard()(Bind(t.users, &UserController::ListUsers)));
  router->Handle(base + "/admin/get-all-user",
                 session_guard()(Bind(t.users, &UserController::GetAllUsers)));
  router->Handle(base + "/admin/add-user",
                 session_guard()(csrf(Bind(t.users, &UserController::AddNewUser))));
  router->Handle(base + "/admin/update-user",
                 session_guard()(csrf(Bind(t.users, &UserController::UpdateUser))));
  router->Handle(base + "/admin/delete-user",
                 session_guard()(csrf(Bind(t.users, &UserController::DeleteUser))));
  router->Handle(base + "/admin/invite-user",
                 session_guard()(csrf(Bind(t.users, &UserController::InviteUser))));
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

  return router;
}

}  // namespace tovarel
