/*
 * Lends pooled connections out for one command at a time and keeps a single up-or-down state for
 * the server. Command borrows a connection through Acquire, hands it back through Release, then
 * reports the outcome to Failed or Succeeded, which set the back-off state that the next Acquire
 * reads. One mutex guards the pool and that state, and it is not held while connecting or while a
 * command is under way. Run and Publish go through Command, so they follow the same path.
 */
#include "redis/redis_client.hpp"

#include <algorithm>
#include <utility>

#include "base/logger.hpp"

namespace tovarel::redis {

namespace {

bool Unavailable(const Error& error) { return error.kind() == Error::Kind::kUnavailable; }

}  // namespace

RedisClient::RedisClient(RedisOptions options) : options_(std::move(options)) {}
RedisClient::~RedisClient() = default;

bool RedisClient::available() const {
  std::lock_guard lock(mu_);
  return !down_;
}

// Sets waiting_to_retry to true but never to false, so the caller must pass it in as false.
Result<std::unique_ptr<RedisConnection>> RedisClient::Acquire(bool& waiting_to_retry) {
  std::unique_lock lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  if (down_) {
    if (now < next_try_) {
      waiting_to_retry = true;
      return Error("Redis at " + options_.url.Redacted() + " is unavailable",
                   Error::Kind::kUnavailable);
    }
    // This caller tries; the others keep failing fast until it has an answer.
    next_try_ = now + retry_delay_;
  }
  // Waiting lets go of mu_, so another thread can return a connection or give up its slot in the
  // meantime.
  const bool ready = freed_.wait_for(lock, options_.command_timeout,
                                     [&] { return !idle_.empty() || open_ < options_.pool_size; });
  if (!ready) {
    return Error("all " + std::to_string(options_.pool_size) + " connections to Redis are busy",
                 Error::Kind::kUnavailable);
  }
  if (!idle_.empty()) {
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return connection;
  }
  // The slot is counted before the lock is dropped, so two threads cannot both take the last one:
  // with pool_size 8 and open_ at 7, the second sees 8 and waits.
  ++open_;
  lock.unlock();
  auto opened =
      RedisConnection::Open(options_.url, options_.connect_timeout, options_.command_timeout);
  if (!opened) {
    lock.lock();
    // A failed connect gives its slot back, or the pool would shrink by one with each failure.
    --open_;
    freed_.notify_one();
  }
  return opened;
}

void RedisClient::Release(std::unique_ptr<RedisConnection> connection) {
  std::lock_guard lock(mu_);
  if (connection->broken()) {
    // With five open, three of them idle, open_ goes from 5 to 4 here and to 1 below: the one
    // another thread still holds.
    --open_;
    // The others went to the same server: drop them too rather than fail on each in turn.
    open_ -= idle_.size();
    idle_.clear();
  } else {
    idle_.push_back(std::move(connection));
  }
  // Dropping the idle connections can free several slots at once, so all waiters are woken.
  freed_.notify_all();
}

void RedisClient::Failed(const Error& error) {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  if (!down_) {
    down_ = true;
    down_since_ = now;
    retry_delay_ = options_.retry_first;
    Log("Redis unavailable:", error.message(),
        "- requests that need it are answered 503 until it returns; retrying with back-off");
  } else {
    // With the default options the waits are 100, 200, 400, 800, 1600 and then 2000 ms.
    retry_delay_ = std::min(retry_delay_ * 2, options_.retry_max);
  }
  next_try_ = now + retry_delay_;
}

void RedisClient::Succeeded() {
  std::lock_guard lock(mu_);
  if (!down_) return;
  down_ = false;
  const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - down_since_);
  Log("Redis at", options_.url.Redacted(), "is available again after", lasted.count(), "ms");
}

Result<RedisReply> RedisClient::Command(const std::vector<std::string>& args) {
  bool waiting_to_retry = false;
  auto connection = Acquire(waiting_to_retry);
  if (!connection) {
    // Failing fast during an outage is no new failure; a failed connect or a full pool is.
    if (!waiting_to_retry) Failed(connection.error());
    return connection.error();
  }
  auto reply = (*connection)->Command(args);
  Release(std::move(*connection));
  // An error reply still proves that Redis answers, so it ends an outage just as a normal reply
  // does.
  if (!reply && Unavailable(reply.error())) {
    Failed(reply.error());
  } else {
    Succeeded();
  }
  return reply;
}

Result<RedisReply> RedisClient::Run(const RedisScript& script, const std::vector<std::string>& keys,
                                    const std::vector<std::string>& args) {
  std::vector<std::string> command{"EVALSHA", script.sha1(), std::to_string(keys.size())};
  command.insert(command.end(), keys.begin(), keys.end());
  command.insert(command.end(), args.begin(), args.end());
  auto reply = Command(command);
  // Only a NOSCRIPT reply shows that the script did not run. After a time-out it may have run
  // already, so that error is returned rather than the script sent again.
  if (reply || Unavailable(reply.error()) || reply.error().message().rfind("NOSCRIPT", 0) != 0) {
    return reply;
  }
  command[0] = "EVAL";
  command[1] = script.source();
  return Command(command);
}

Result<std::int64_t> RedisClient::Publish(std::string_view channel, std::string_view payload) {
  auto reply = Command({"PUBLISH", std::string(channel), std::string(payload)});
  if (!reply) return reply.error();
  return reply->integer;
}

Result<std::shared_ptr<RedisClient>> ConnectRedis(RedisOptions options) {
  auto client = std::make_shared<RedisClient>(std::move(options));
  // The constructor opens nothing; this PING forces the first connection, with its sign-in and
  // choice of database.
  if (auto pong = client->Command({"PING"}); !pong) return pong.error();
  return client;
}

}  // namespace tovarel::redis
