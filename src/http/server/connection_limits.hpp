#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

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

// The kept-alive connections waiting for their next request, oldest first, so that the oldest
// can be closed when connections run short. A connection adds its socket while it waits and
// removes it before the socket can be closed, so a listed descriptor is always open.
class IdleConnections {
 public:
  using Entry = std::list<int>::iterator;

  Entry Add(int descriptor);
  void Remove(Entry entry);
  // Shuts down up to count of the oldest idle sockets: their waits end and they close. Gives how
  // many it shut down.
  std::size_t CloseOldest(std::size_t count);

 private:
  std::mutex mu_;
  std::list<int> waiting_;  // oldest first; -1 once shut down
};

// Bytes of request bodies held at once, across every connection.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t bytes) : limit_(bytes) {}
  bool TryTake(std::uint64_t bytes);
  void Give(std::uint64_t bytes);

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> taken_{0};
};

// A share of the budget, given back when it goes.
class BodyBudgetShare {
 public:
  BodyBudgetShare() = default;
  BodyBudgetShare(BodyBudget& budget, std::uint64_t bytes) : budget_(&budget), bytes_(bytes) {}
  BodyBudgetShare(const BodyBudgetShare&) = delete;
  BodyBudgetShare& operator=(const BodyBudgetShare&) = delete;
  ~BodyBudgetShare() {
    if (budget_) budget_->Give(bytes_);
  }

 private:
  BodyBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

}  // namespace tovarel::http
