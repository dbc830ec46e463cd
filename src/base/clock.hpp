#pragma once

#include <atomic>
#include <chrono>

namespace tovarel {

// Time source for everything that expires: sessions, sign-in attempt windows, link lifetimes.
// Now is monotonic, so a change of the wall clock moves no session deadline; WallNow is the
// calendar time that link expiries are written in and compared with. Tests inject a ManualClock.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  virtual WallTime WallNow() const = 0;
};

class SteadyClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  WallTime WallNow() const override { return std::chrono::system_clock::now(); }
};

// A clock that moves only when told to; safe to read and move from several threads. Its wall time
// starts at the real time of its making (to whole seconds) and moves with it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(24 * 365))
      : start_(start),
        wall_start_(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())),
        now_(start.time_since_epoch().count()) {}

  TimePoint Now() const override { return TimePoint{Duration{now_.load()}}; }
  WallTime WallNow() const override {
    return wall_start_ + std::chrono::duration_cast<WallTime::duration>(Now() - start_);
  }
  void Advance(Duration by) { now_.fetch_add(by.count()); }
  void Set(TimePoint to) { now_.store(to.time_since_epoch().count()); }

 private:
  const TimePoint start_;
  const WallTime wall_start_;
  std::atomic<Duration::rep> now_;
};

}  // namespace tovarel
