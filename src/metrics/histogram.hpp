#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tovarel::metrics {

// Upper bounds of a histogram's buckets, in seconds, in increasing order; a last bucket with no
// bound takes the rest.
using Bounds = std::initializer_list<double>;

// Time spent serving a request, in seconds.
inline constexpr Bounds kRequestSeconds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                           0.1,    0.25,  0.5,    1,     2.5,  5,     10};
// Time spent waiting for a thread or a connection, in seconds.
inline constexpr Bounds kWaitSeconds = {0.0001, 0.0005, 0.001, 0.005, 0.01, 0.05,
                                        0.1,    0.5,    1,     2.5,   5,    10};

// A distribution of durations: a count per bucket and the sum of every observation, each one
// atomic, so that observing takes no lock (a short scan of the bounds and two relaxed atomic
// additions). A scrape that runs while observations are made may see one in its bucket and not
// yet in the sum; the count it reports is always the total of the buckets.
class Histogram {
 public:
  static constexpr std::size_t kMostBounds = 16;

  // At most kMostBounds bounds; more are dropped.
  explicit Histogram(Bounds bounds_seconds = kRequestSeconds);
  Histogram(const Histogram&) = delete;
  Histogram& operator=(const Histogram&) = delete;

  void Observe(std::chrono::nanoseconds elapsed);

  struct Snapshot {
    std::vector<double> bounds;             // seconds, as given
    std::vector<std::uint64_t> cumulative;  // per bound: observations at or below it
    std::uint64_t count = 0;                // every observation (the +Inf bucket)
    double sum_seconds = 0;
  };
  Snapshot Read() const;

 private:
  std::array<std::int64_t, kMostBounds> bounds_ns_{};
  std::size_t size_ = 0;  // bounds in use
  // One per bound, and one for the rest.
  std::array<std::atomic<std::uint64_t>, kMostBounds + 1> buckets_{};
  std::atomic<std::uint64_t> sum_ns_{0};
};

}  // namespace tovarel::metrics
