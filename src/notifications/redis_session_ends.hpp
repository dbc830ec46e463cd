#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "redis/redis_client.hpp"

namespace tovarel {

// Follows the news of ended sessions that every instance publishes on a Redis channel, on a
// thread and a connection of its own, and hands each payload to ended. News published while the
// subscription was down is lost (Redis keeps none for a channel), so after every subscription but
// the first, recheck runs: it looks again at the sessions of this instance's open pages.
//
// The subscription is renewed at least every 30 s even when all is well (a quiet connection
// cannot be told from a dead one), and so recheck runs at least that often.
class RedisSessionEnds {
 public:
  using Ended = std::function<void(std::string_view payload)>;
  RedisSessionEnds(std::shared_ptr<redis::RedisClient> client, std::string channel, Ended ended,
                   std::function<void()> recheck);
  ~RedisSessionEnds();  // stops the thread: within a moment, or 30 s when Redis hangs
  RedisSessionEnds(const RedisSessionEnds&) = delete;
  RedisSessionEnds& operator=(const RedisSessionEnds&) = delete;

  void Start();

 private:
  void Follow(const std::stop_token& stop);

  const std::shared_ptr<redis::RedisClient> client_;
  const std::string channel_;
  const std::string wake_channel_;  // this object's own, to end the wait for news when stopping
  const Ended ended_;
  const std::function<void()> recheck_;
  std::jthread follower_;
};

}  // namespace tovarel
