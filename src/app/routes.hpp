#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "http/router.hpp"

namespace tovarel {

class SessionStore;
class HomeController;
class UserController;
class AuthController;
class PayController;
class Hub;
class Settings;
struct MetricsSources;

// The shared objects that the routes call into.
struct RouteTargets {
  std::string base_path;
  std::filesystem::path static_dir;
  std::shared_ptr<SessionStore> sessions;
  std::shared_ptr<HomeController> home;
  std::shared_ptr<UserController> users;
  std::shared_ptr<AuthController> auth;
  std::shared_ptr<PayController> pay;
  std::shared_ptr<Hub> hub;
  std::shared_ptr<Settings> settings;
  std::shared_ptr<const MetricsSources> metrics;
};

// The whole HTTP surface: every path bound to its handler behind its guards, each handler on the
// lane written beside it.
std::shared_ptr<const http::Router> BuildRoutes(const RouteTargets& targets);

}  // namespace tovarel
