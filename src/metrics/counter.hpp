#pragma once

#include <atomic>
#include <cstdint>

namespace tovarel::metrics {

// A count that only grows, safe to add to from any thread without a lock: one relaxed atomic
// addition. Read when the metrics are scraped.
class Counter {
 public:
  void Add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

}  // namespace tovarel::metrics
