/*
 * Sorts durations into buckets held as whole nanoseconds, and turns them back into seconds and
 * running totals when read.
 */
#include "metrics/histogram.hpp"

#include <algorithm>
#include <cmath>

namespace tovarel::metrics {

Histogram::Histogram(Bounds bounds_seconds) {
  for (const double bound : bounds_seconds) {
    if (size_ == kMostBounds) break;
    bounds_ns_[size_++] = static_cast<std::int64_t>(std::llround(bound * 1e9));
  }
}

void Histogram::Observe(std::chrono::nanoseconds elapsed) {
  // A negative duration counts as zero; cast to unsigned, it would add a huge value to the sum.
  const std::int64_t ns = std::max<std::int64_t>(elapsed.count(), 0);
  // A duration equal to a bound belongs to that bound's bucket: 500000 ns falls under 0.0005 s.
  // Past the last bound, the index is size_.
  std::size_t bucket = 0;
  while (bucket < size_ && ns > bounds_ns_[bucket]) ++bucket;
  buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_ns_.fetch_add(static_cast<std::uint64_t>(ns), std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot snapshot;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    snapshot.bounds.push_back(static_cast<double>(bounds_ns_[i]) / 1e9);
    snapshot.cumulative.push_back(running);
  }
  snapshot.count = running + buckets_[size_].load(std::memory_order_relaxed);
  snapshot.sum_seconds = static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9;
  return snapshot;
}

}  // namespace tovarel::metrics
