#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "redis/redis_connection.hpp"
#include "redis/redis_reply.hpp"
#include "redis/redis_script.hpp"
#include "redis/redis_url.hpp"

namespace tovarel::redis {

struct RedisOptions {
  RedisUrl url;
  std::size_t pool_size = 8;  // connections open at most; a caller beyond them waits
  std::chrono::milliseconds connect_timeout{1000};
  std::chrono::milliseconds command_timeout{1000};  // each send and each wait for a reply
  // After a failure of Redis itself, callers are answered kUnavailable at once until the next try,
  // which waits retry_first, then twice as long after each failed try, up to retry_max.
  std::chrono::milliseconds retry_first{100};
  std::chrono::milliseconds retry_max{2000};
};

// A small pool of synchronous connections to one Redis, shared by every thread. Each call blocks
// its thread for at most about connect_timeout + command_timeout: call it from a lane, never from
// an I/O thread. Errors are values: Error::Kind::kUnavailable when Redis could not be asked
// (unreachable, reset, timed out, every connection busy past command_timeout, or waiting for the
// next try after a failure), a plain Error for an error reply of Redis.
//
// An outage is logged twice: once when the first call fails and once when a call succeeds again,
// never once per call. Connections are opened when needed and dropped when they fail, so the pool
// reconnects by itself.
class RedisClient {
 public:
  explicit RedisClient(RedisOptions options);
  ~RedisClient();
  RedisClient(const RedisClient&) = delete;
  RedisClient& operator=(const RedisClient&) = delete;

  Result<RedisReply> Command(const std::vector<std::string>& args);
  // Runs a Lua script by EVALSHA, and by EVAL (which caches it in Redis) when Redis has not got it.
  Result<RedisReply> Run(const RedisScript& script, const std::vector<std::string>& keys,
                         const std::vector<std::string>& args);
  // Gives the number of subscribers that received the message.
  Result<std::int64_t> Publish(std::string_view channel, std::string_view payload);

  // False from a failure of Redis until the next call that succeeds.
  bool available() const;
  const RedisOptions& options() const { return options_; }

 private:
  // waiting_to_retry: failed at once, since Redis failed and its next try is not due yet.
  Result<std::unique_ptr<RedisConnection>> Acquire(bool& waiting_to_retry);
  void Release(std::unique_ptr<RedisConnection> connection);
  void Failed(const Error& error);
  void Succeeded();

  const RedisOptions options_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<RedisConnection>> idle_;  // guarded by mu_
  std::size_t open_ = 0;                                // guarded by mu_: idle and in use
  bool down_ = false;                                   // guarded by mu_
  std::chrono::steady_clock::time_point down_since_;    // guarded by mu_
  std::chrono::steady_clock::time_point next_try_;      // guarded by mu_
  std::chrono::milliseconds retry_delay_{0};            // guarded by mu_
};

// A client whose first connection is open: fails, with the reason, when Redis cannot be reached
// or refuses the password or the database. For the check at start.
Result<std::shared_ptr<RedisClient>> ConnectRedis(RedisOptions options);

}  // namespace tovarel::redis
