#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tovarel::http {

// Counts open connections against a cap.
class ConnectionCount {
 public:
  explicit ConnectionCount(std::size_t cap) : cap_(cap) {}
  bool TryAdd();
  void Remove();
  std::size_t open() const { return open_.load(std::memory_order_relaxed); }
  std::size_t cap() const { return cap_; }
  // True for the first refusal since there was last room, so that reaching the cap is logged once
  // each time rather than for every refused connection.
  bool FirstRefusal() { return !refused_.exchange(true, std::memory_order_relaxed); }

 private:
  const std::size_t cap_;
  std::atomic<std::size_t> open_{0};
  std::atomic<bool> refused_{false};
};

// Bytes of request bodies held at once, across every connection.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t bytes) : limit_(bytes) {}
  bool TryTake(std::uint64_t bytes);
  void Give(std::uint64_t bytes);
  std::uint64_t taken() const { return taken_.load(std::memory_order_relaxed); }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> taken_{0};
};

// One request's share of the budget: the bytes its body's storage holds, taken before the storage
// grows once it is no longer small, and given back when the share goes. Small bodies are left
// out: the connection cap already bounds them.
class BodyBudgetShare {
 public:
  BodyBudgetShare(BodyBudget& budget, std::uint64_t small_body)
      : budget_(budget), small_body_(small_body) {}
  BodyBudgetShare(const BodyBudgetShare&) = delete;
  BodyBudgetShare& operator=(const BodyBudgetShare&) = delete;
  ~BodyBudgetShare() {
    if (taken_ != 0) budget_.Give(taken_);  // most requests took nothing
  }

  // Covers a body whose storage holds that many bytes; false when the budget has no room for it.
  bool Cover(std::uint64_t body_bytes);

 private:
  BodyBudget& budget_;
  const std::uint64_t small_body_;
  std::uint64_t taken_ = 0;
};

}  // namespace tovarel::http
