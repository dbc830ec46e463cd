/*
 * Gives tests bounded waiting and a started local HTTP server. Waits give up after kDeadlockGuard
 * and report it by returning false, so the caller must check the result.
 */
#include "server_fixtures.hpp"

#include <stdexcept>
#include <thread>
#include <utility>

namespace tovarel::test {

void Gate::Open() {
  std::lock_guard lock(mu_);
  open_ = true;
  cv_.notify_all();
}

bool Gate::Wait() {
  std::unique_lock lock(mu_);
  // The predicate covers an Open that came before the wait, as well as spurious wake-ups.
  return cv_.wait_for(lock, kDeadlockGuard, [&] { return open_; });
}

bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadlockGuard;
  // The condition is tested before the clock, so it runs at least once.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

http::ServerOptions LocalServerOptions() {
  http::ServerOptions options;
  options.listen_addr = "127.0.0.1:0";
  options.io_threads = 2;
  options.blocking.threads = 4;
  return options;
}

std::unique_ptr<http::Server> StartServer(http::ServerOptions options, http::Handler handler) {
  auto server = std::make_unique<http::Server>(std::move(options), std::move(handler));
  // Start returns an error code; a set one becomes an exception.
  if (const auto ec = server->Start()) {
    throw std::runtime_error("server did not start: " + ec.message());
  }
  return server;
}

}  // namespace tovarel::test
