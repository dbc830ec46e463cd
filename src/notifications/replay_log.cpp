/*
 * Keeps recent messages in memory so that a page coming back with a position can be sent what it
 * missed. Keep appends and DropOld trims from the front, moving lost_ up to the last number no
 * longer held; After compares a position with lost_ to detect a gap. Numbers must rise from one
 * Keep to the next, since After searches them by halves.
 */
#include "notifications/replay_log.hpp"

#include <algorithm>
#include <utility>

namespace tovarel {

MemoryReplayLog::MemoryReplayLog(Limits limits, std::shared_ptr<const Clock> clock)
    : limits_(limits), clock_(std::move(clock)) {
  const auto since_epoch = clock_->WallNow().time_since_epoch();
  // Numbering starts at the wall clock in microseconds; a time before the epoch becomes 0 instead
  // of wrapping to a huge number.
  last_ = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count()));
  lost_ = last_;
}

MemoryReplayLog::MemoryReplayLog(Limits limits, std::shared_ptr<const Clock> clock,
                                 std::uint64_t last)
    : limits_(limits), clock_(std::move(clock)), last_(last), lost_(last) {}

void MemoryReplayLog::Keep(std::uint64_t seq, const std::optional<Uuid>& user,
                           std::shared_ptr<const std::string> frame) {
  last_ = seq;
  // With nothing to be kept, the message counts as lost at once, so an older position reports a
  // gap.
  if (limits_.messages == 0) {
    lost_ = seq;
    return;
  }
  bytes_ += frame->size();
  kept_.push_back(Entry{Kept{seq, user, std::move(frame)}, clock_->Now()});
  DropOld();
}

void MemoryReplayLog::Lost(std::uint64_t upto) { lost_ = std::max(lost_, upto); }

void MemoryReplayLog::DropOld() {
  const auto oldest_allowed = clock_->Now() - limits_.age;
  while (!kept_.empty() && (kept_.size() > limits_.messages || bytes_ > limits_.bytes ||
                            kept_.front().at < oldest_allowed)) {
    bytes_ -= kept_.front().kept.frame->size();
    lost_ = kept_.front().kept.seq;
    kept_.pop_front();
  }
}

ReplayLog::Batch MemoryReplayLog::After(std::uint64_t after, const Uuid& user,
                                        std::size_t max_messages, std::size_t max_bytes) {
  DropOld();
  Batch batch;
  batch.oldest = kept_.empty() ? last_ + 1 : kept_.front().kept.seq;
  // A position before a message that has left missed it. One ahead of every number given here
  // comes from elsewhere (another process, an older one whose clock was ahead): nothing is known
  // of what it missed.
  if (after > last_ || after < lost_) {
    batch.gap = true;
    // With 5 to 7 kept and lost_ at 4, position 2 is a gap and restarts at 4, so 5 is sent first;
    // position 4 itself is none.
    after = batch.oldest - 1;
  }
  auto next =
      std::upper_bound(kept_.begin(), kept_.end(), after,
                       [](std::uint64_t seq, const Entry& entry) { return seq < entry.kept.seq; });
  std::size_t bytes = 0;
  for (; next != kept_.end(); ++next) {
    const Kept& kept = next->kept;
    if (kept.user && *kept.user != user) continue;
    // The first message goes out even above max_bytes; otherwise a large one would block the page
    // for good.
    if (!batch.messages.empty() &&
        (batch.messages.size() >= max_messages || bytes + kept.frame->size() > max_bytes)) {
      return batch;
    }
    bytes += kept.frame->size();
    batch.messages.push_back(kept);
  }
  batch.complete = true;
  return batch;
}

}  // namespace tovarel
