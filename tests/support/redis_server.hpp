#pragma once

#include <memory>
#include <string>

#include "redis/redis_client.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tovarel::test {

// A real redis-server (Debian's) on 127.0.0.1 at a free port, in a temporary directory, keeping
// nothing on disk. Stop and Start again keep the port, so a test can take Redis away and bring it
// back (an empty one) under the same REDIS_URL. Stops when the object goes, or with the thread
// that started it.
class RedisTestServer {
 public:
  // password: when set, Redis asks for it (requirepass).
  explicit RedisTestServer(std::string password = "");  // throws when it cannot start
  ~RedisTestServer();
  RedisTestServer(const RedisTestServer&) = delete;
  RedisTestServer& operator=(const RedisTestServer&) = delete;

  unsigned short port() const { return port_; }
  // redis://[:password@]127.0.0.1:port/db
  std::string url(int db = 0) const;
  // Client options for this server with short time-outs and retries, as tests want them.
  redis::RedisOptions ClientOptions(int db = 0) const;

  void Stop();   // kills the server and waits until the port refuses connections
  void Start();  // starts it again on the same port; throws when it cannot
  bool running() const { return child_ != nullptr; }

 private:
  TempDir dir_;
  std::string password_;
  unsigned short port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace tovarel::test
