#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "redis/redis_reply.hpp"
#include "redis/redis_url.hpp"

struct redisContext;

namespace tovarel::redis {

// One synchronous connection to Redis (hiredis), signed in (AUTH) and on its database (SELECT).
// Not thread-safe: one thread at a time. A failure of the connection itself (refused, reset, a
// time-out) comes back as Error::Kind::kUnavailable and leaves the connection broken(); an error
// reply of Redis comes back as a plain Error and leaves it usable.
class RedisConnection {
 public:
  // io_timeout bounds each send and each wait for a reply; zero waits for ever (a subscriber's
  // connection that waits for messages).
  static Result<std::unique_ptr<RedisConnection>> Open(const RedisUrl& url,
                                                       std::chrono::milliseconds connect_timeout,
                                                       std::chrono::milliseconds io_timeout);
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Sends one command (each argument binary-safe) and reads its reply.
  Result<RedisReply> Command(const std::vector<std::string>& args);
  // Sends a command without reading its reply, and reads the next reply: for SUBSCRIBE and the
  // messages that follow it.
  Status Send(const std::vector<std::string>& args);
  Result<RedisReply> ReadReply();

  bool broken() const { return broken_; }

 private:
  explicit RedisConnection(redisContext* context, std::string where);
  Error Broke(std::string_view doing);

  redisContext* context_;
  std::string where_;  // the redacted address, for messages
  bool broken_ = false;
};

}  // namespace tovarel::redis
