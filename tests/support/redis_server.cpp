/*
 * Runs a redis-server child process on one loopback port and hands out URLs and client options
 * that point at it. The port is picked once, at construction, and Start and Stop reuse it, so URLs
 * given out earlier stay valid across a restart. Whether child_ is set is the running state: both
 * calls do nothing when the server is already in the state they lead to.
 */
#include "support/redis_server.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tovarel::test {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);

}  // namespace

RedisTestServer::RedisTestServer(std::string password)
    : password_(std::move(password)), port_(FreeLocalPort()) {
  Start();
}

RedisTestServer::~RedisTestServer() { Stop(); }

std::string RedisTestServer::url(int db) const {
  const std::string credentials = password_.empty() ? "" : ":" + password_ + "@";
  return "redis://" + credentials + "127.0.0.1:" + std::to_string(port_) + "/" + std::to_string(db);
}

redis::RedisOptions RedisTestServer::ClientOptions(int db) const {
  redis::RedisOptions options;
  options.url = redis::ParseRedisUrl(url(db)).value();
  options.connect_timeout = std::chrono::milliseconds(500);
  options.command_timeout = std::chrono::milliseconds(1000);
  options.retry_first = std::chrono::milliseconds(50);
  options.retry_max = std::chrono::milliseconds(200);
  return options;
}

void RedisTestServer::Start() {
  if (child_) return;
  const auto& dir = dir_.path();
  ChildOptions server;
  server.program = TOVAREL_REDIS_SERVER;
  // Nothing is written to disk: no snapshots, no append-only file.
  server.args = {"--port",       std::to_string(port_),
                 "--bind",       "127.0.0.1",
                 "--dir",        dir.string(),
                 "--save",       "",
                 "--appendonly", "no",
                 "--daemonize",  "no",
                 "--logfile",    "",
                 "--databases",  "16"};
  if (!password_.empty()) {
    server.args.push_back("--requirepass");
    server.args.push_back(password_);
  }
  server.env = {"PATH=/usr/bin:/bin"};
  server.working_dir = dir;
  server.stdout_file = dir / "redis.out";
  server.stderr_file = dir / "redis.err";
  child_ = std::make_unique<ChildProcess>(server);
  // Returning only after this text appears in the output lets callers connect right after Start.
  if (!WaitForFileText(server.stdout_file, "Ready to accept connections", *child_, kStartLimit)) {
    const std::string why = ReadFile(server.stdout_file) + ReadFile(server.stderr_file);
    // Dropping the child makes running() false, so a later Start tries again instead of returning
    // early.
    child_.reset();
    throw std::runtime_error("the test Redis server did not start: " + why);
  }
}

void RedisTestServer::Stop() {
  if (!child_) return;
  child_->Kill();
  child_.reset();
  // The listening socket goes with the process; wait until it has.
  const auto limit = std::chrono::steady_clock::now() + kStartLimit;
  // The wait is bounded: after 10 seconds Stop returns without an error even if the port still
  // accepts.
  while (AcceptsConnections(port_) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tovarel::test
