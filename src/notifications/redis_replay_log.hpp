#pragma once

#include <cstdint>
#include <memory>

#include "notifications/replay_log.hpp"

namespace tovarel {

// The replay log of several instances: the messages of the Redis stream that every instance
// reads (RedisFeed), kept in this instance's memory as its reader reads them, under the stream's
// own numbers. So a page's position means the same on every instance, and a page that reconnects
// to another one is sent what it missed from there, without a round trip to Redis on the I/O
// thread that serves it.
//
// What differs from one process's log: a position ahead of what has been read here is no gap.
// Another instance has read further in the same stream, and what follows the position is still to
// come here. Not safe for concurrent use, as every ReplayLog.
class RedisReplayLog final : public ReplayLog {
 public:
  RedisReplayLog(Limits limits, std::shared_ptr<const Clock> clock);

  void Keep(std::uint64_t seq, const std::optional<Uuid>& user,
            std::shared_ptr<const std::string> frame) override {
    kept_.Keep(seq, user, std::move(frame));
  }
  std::uint64_t Last() const override { return kept_.Last(); }
  void Lost(std::uint64_t upto) override { kept_.Lost(upto); }
  Batch After(std::uint64_t after, const Uuid& user, std::size_t max_messages,
              std::size_t max_bytes) override;

 private:
  MemoryReplayLog kept_;
};

}  // namespace tovarel
