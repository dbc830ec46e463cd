#pragma once

#include <memory>
#include <string>

#include "controllers/render.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace tovarel {

// The landing redirect, the error page and the two home pages. Holds nothing but its renderer.
class HomeController {
 public:
  explicit HomeController(std::shared_ptr<const Renderer> renderer);

  // 303 to the customers' sign-in page.
  void Landing(http::ResponseWriter& w, http::Request& r) const;
  void DefaultError(http::ResponseWriter& w, http::Request& r) const;
  // The customer home; the session guard has put the session into the request context.
  void Index(http::ResponseWriter& w, http::Request& r) const;
  // The staff home.
  void AdminIndex(http::ResponseWriter& w, http::Request& r) const;

 private:
  // A fresh CSRF token in a new cookie on every visit; empty when none could be issued.
  std::string IssueToken(http::ResponseWriter& w) const;

  std::shared_ptr<const Renderer> renderer_;
};

std::unique_ptr<HomeController> NewHomeController(std::shared_ptr<const Renderer> renderer);

}  // namespace tovarel
