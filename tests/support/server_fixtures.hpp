#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "http/handler.hpp"
#include "http/server/server.hpp"

namespace tovarel::test {

// Bounds every wait of a test so that a fault shows as a failure, not a hang.
inline constexpr std::chrono::seconds kDeadlockGuard{30};

// A latch for handlers: they wait at it until the test opens it.
class Gate {
 public:
  void Open();
  // True once open; false when the deadlock guard ran out first.
  bool Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls until condition holds; false when the deadlock guard ran out first. For a state that the
// test can only look at, not be told of.
bool WaitUntil(const std::function<bool()>& condition);

// Options for a server on 127.0.0.1 with an ephemeral port and a few threads.
http::ServerOptions LocalServerOptions();

// A started server; throws when it cannot listen.
std::unique_ptr<http::Server> StartServer(http::ServerOptions options, http::Handler handler);

}  // namespace tovarel::test
