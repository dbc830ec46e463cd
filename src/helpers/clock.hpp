#pragma once

#include <atomic>
#include <chrono>

namespace tovarel {

// Time source for everything that expires: sessions, sign-in attempt windows, link lifetimes.
// Monotonic, so a change of the wall clock moves no deadline. Tests inject a ManualClock.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
};

class SteadyClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that moves only when told to; safe to read and move from several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(24 * 365))
      : now_(start.time_since_epoch().count()) {}

  TimePoint Now() const override { return TimePoint{Duration{now_.load()}}; }
  void Advance(Duration by) { now_.fetch_add(by.count()); }
  void Set(TimePoint to) { now_.store(to.time_since_epoch().count()); }

 private:
  std::atomic<Duration::rep> now_;
};

}  // namespace tovarel
