#pragma once

#include <boost/system/error_code.hpp>
#include <memory>

#include "app/app_options.hpp"
#include "base/error.hpp"
#include "http/handler.hpp"
#include "http/router.hpp"

namespace tovarel {

class Database;
class SessionStore;
class AttemptGuard;
class Settings;
class Hub;

// The composition root: builds every shared object once, then the route table, then the server.
class App {
 public:
  // Opens the database first, then builds the rest. A failure is logged and returned.
  static Result<std::unique_ptr<App>> New(AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  boost::system::error_code Listen();
  unsigned short port() const;
  boost::system::error_code Start();  // serves on background threads
  boost::system::error_code Run();    // serves until Stop
  void Stop();
  // The orderly stop: the server stops accepting and finishes the requests in flight, every page
  // is closed with "going away" (1001) so that it reconnects, and serving ends once nothing is
  // left or AppOptions::shutdown_grace has passed. Returns at once.
  void Drain();
  // After Drain: false when its time ran out with connections still open.
  bool drained_in_time() const;

  // The route table as one handler, for in-process tests: call it through http::ServeInPlace, which
  // also runs the work its routes hand to their lanes.
  const http::Handler& handler() const;
  const http::Router& router() const;
  SessionStore& sessions();
  AttemptGuard& attempts();
  std::shared_ptr<Database> database() const;
  Settings& settings();
  Hub& hub();
  // The Redis client shared by the stores with STATE_BACKEND=redis; empty with memory.
  std::shared_ptr<redis::RedisClient> redis() const;

 private:
  struct Parts;
  explicit App(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace tovarel
