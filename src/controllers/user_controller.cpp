#include "controllers/user_controller.hpp"

#include <utility>

namespace tovarel {

UserController::UserController(std::shared_ptr<const Renderer> renderer)
    : renderer_(std::move(renderer)) {}

void UserController::ResetSuccess(http::ResponseWriter& w, http::Request&) const {
  ViewData data;
  data.Title = "Password Reset Successfully";
  renderer_->AuthRender(w, "verify/reset-success.html", std::move(data));
}

std::unique_ptr<UserController> NewUserController(std::shared_ptr<const Renderer> renderer) {
  return std::make_unique<UserController>(std::move(renderer));
}

}  // namespace tovarel
