/*
 * Answers the landing, error and home requests through one shared renderer, which also supplies
 * the base path for the redirect and the CSRF cookie. Both home pages fill a ViewData, copy in the
 * session if the request context holds one, issue a token and render the same template. The token
 * comes before the render because its cookie travels in the response headers.
 */
#include "controllers/home_controller.hpp"

#include <utility>

#include "http/plain_error.hpp"
#include "web/context_keys.hpp"
#include "web/csrf_cookie.hpp"

namespace tovarel {

HomeController::HomeController(std::shared_ptr<const Renderer> renderer)
    : renderer_(std::move(renderer)) {}

void HomeController::Landing(http::ResponseWriter& w, http::Request&) const {
  http::Redirect(w, renderer_->base_path() + "/auth/login");
}

void HomeController::DefaultError(http::ResponseWriter& w, http::Request&) const {
  ViewData data;
  data.Title = "Error";
  renderer_->Render(w, "layouts/error.html", std::move(data));
}

void HomeController::Index(http::ResponseWriter& w, http::Request& r) const {
  ViewData data;
  data.Title = "Home";
  data.AdminId = "passenger";
  // With no session in the context the page still renders, leaving UserSession as ViewData
  // initialises it.
  if (const Session* session = r.context.Get<Session>(kUserKey)) data.UserSession = *session;
  data.CSRF = IssueToken(w);
  renderer_->Render(w, "home/index.html", std::move(data));
}

void HomeController::AdminIndex(http::ResponseWriter& w, http::Request& r) const {
  ViewData data;
  data.Title = "Welcome";
  data.IsAdmin = true;
  // The top bar says who is signed in, and the user pages are offered only to those who may open
  // them.
  if (const Session* session = r.context.Get<Session>(kUserKey)) {
    data.UserSession = *session;
    data.CanManageUsers = session->IsSuperAdmin();
  }
  data.CSRF = IssueToken(w);
  renderer_->Render(w, "home/index.html", std::move(data));
}

std::string HomeController::IssueToken(http::ResponseWriter& w) const {
  Result<std::string> token = SetCSRFCookie(w, renderer_->base_path());
  // The error is dropped here, so a failed issue still gives a page, with an empty CSRF value.
  return token ? std::move(token).value() : std::string();
}

std::unique_ptr<HomeController> NewHomeController(std::shared_ptr<const Renderer> renderer) {
  return std::make_unique<HomeController>(std::move(renderer));
}

}  // namespace tovarel
