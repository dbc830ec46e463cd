#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/uuid.hpp"

namespace tovarel {

// The last notifications, kept so that a page that reconnects receives what it missed. Each has a
// sequence number that only grows. A message leaves when any bound, count, age or bytes, is
// passed.
//
// Not safe for concurrent use: the registry calls it under its one lock, which also orders the
// pages' inboxes, so the numbers follow the order in which pages receive the messages. The numbers
// are given by whoever orders the messages: the registry itself in one process (the last plus
// one), or the stream that several instances share.
class ReplayLog {
 public:
  struct Limits {
    std::size_t messages = 10'000;  // 0 keeps none
    std::chrono::seconds age{300};
    // The frames' bytes: a signed-in user may send messages of up to a request body's size to
    // their own page, so the count alone does not bound the memory.
    std::size_t bytes = 64 << 20;
  };
  struct Kept {
    std::uint64_t seq = 0;
    std::optional<Uuid> user;  // sent to that user's page only; none: to every page
    std::shared_ptr<const std::string> frame;
  };
  // What follows a position, for one page.
  struct Batch {
    std::vector<Kept> messages;  // oldest first
    // Messages after the position have left (or the position was never given here): what
    // follows starts at oldest.
    bool gap = false;
    std::uint64_t oldest = 0;  // the number of the oldest message kept, or of the next one
    bool complete = false;     // nothing kept follows the last one in messages
  };

  virtual ~ReplayLog() = default;
  // Keeps frame, for user only or for every page, under seq, which is above Last().
  virtual void Keep(std::uint64_t seq, const std::optional<Uuid>& user,
                    std::shared_ptr<const std::string> frame) = 0;
  // The number of the last message given to Keep: a page that has it has missed nothing.
  virtual std::uint64_t Last() const = 0;
  // Messages numbered up to upto never reached the log (they were dropped from the shared stream
  // before this process read them): a page whose position is older is told of a gap.
  virtual void Lost(std::uint64_t upto) = 0;
  // The messages kept after the position after that user's page receives (every page's and the
  // user's own), oldest first: up to max_messages and about max_bytes, at least one when any.
  virtual Batch After(std::uint64_t after, const Uuid& user, std::size_t max_messages,
                      std::size_t max_bytes) = 0;
};

// In the process's memory, lost when it stops. Numbers start at the wall clock's microseconds
// when it is made, so they grow across restarts too, and a page's position from before a restart
// reads as one whose messages have left.
class MemoryReplayLog final : public ReplayLog {
 public:
  MemoryReplayLog(Limits limits, std::shared_ptr<const Clock> clock);
  // Numbers after last: those of a stream that numbers the messages elsewhere.
  MemoryReplayLog(Limits limits, std::shared_ptr<const Clock> clock, std::uint64_t last);

  void Keep(std::uint64_t seq, const std::optional<Uuid>& user,
            std::shared_ptr<const std::string> frame) override;
  std::uint64_t Last() const override { return last_; }
  void Lost(std::uint64_t upto) override;
  Batch After(std::uint64_t after, const Uuid& user, std::size_t max_messages,
              std::size_t max_bytes) override;

  std::size_t size() const { return kept_.size(); }

 private:
  struct Entry {
    Kept kept;
    Clock::TimePoint at;
  };
  void DropOld();

  const Limits limits_;
  const std::shared_ptr<const Clock> clock_;
  std::uint64_t last_;
  // The number of the newest message that has left (or was never kept): the numbers need not
  // follow each other, so a gap is a position before it.
  std::uint64_t lost_;
  std::deque<Entry> kept_;
  std::size_t bytes_ = 0;  // of the frames in kept_
};

}  // namespace tovarel
