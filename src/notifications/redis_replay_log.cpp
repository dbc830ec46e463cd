#include "notifications/redis_replay_log.hpp"

#include <utility>

namespace tovarel {

// Nothing has been read before the first message: the first number given is above 0.
RedisReplayLog::RedisReplayLog(Limits limits, std::shared_ptr<const Clock> clock)
    : kept_(limits, std::move(clock), 0) {}

ReplayLog::Batch RedisReplayLog::After(std::uint64_t after, const Uuid& user,
                                       std::size_t max_messages, std::size_t max_bytes) {
  if (after > kept_.Last()) {
    Batch ahead;
    ahead.oldest = kept_.Last() + 1;
    ahead.complete = true;
    return ahead;
  }
  return kept_.After(after, user, max_messages, max_bytes);
}

}  // namespace tovarel
