#pragma once

#include <memory>

#include "controllers/render.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace tovarel {

// The user administration and account pages.
class UserController {
 public:
  explicit UserController(std::shared_ptr<const Renderer> renderer);

  // The page shown once a new password has been set.
  void ResetSuccess(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::shared_ptr<const Renderer> renderer_;
};

std::unique_ptr<UserController> NewUserController(std::shared_ptr<const Renderer> renderer);

}  // namespace tovarel
