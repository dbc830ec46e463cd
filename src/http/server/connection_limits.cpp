#include "http/server/connection_limits.hpp"

#include <sys/socket.h>

namespace tovarel::http {

bool ConnectionCount::TryAdd() {
  std::size_t open = open_.load(std::memory_order_relaxed);
  do {
    if (open >= cap_) return false;
  } while (!open_.compare_exchange_weak(open, open + 1, std::memory_order_relaxed));
  return true;
}

void ConnectionCount::Remove() {
  open_.fetch_sub(1, std::memory_order_relaxed);
  refused_.store(false, std::memory_order_relaxed);
}

IdleConnections::Entry IdleConnections::Add(int descriptor) {
  std::lock_guard lock(mu_);
  return waiting_.insert(waiting_.end(), descriptor);
}

void IdleConnections::Remove(Entry entry) {
  std::lock_guard lock(mu_);
  waiting_.erase(entry);
}

std::size_t IdleConnections::CloseOldest(std::size_t count) {
  std::lock_guard lock(mu_);
  std::size_t closed = 0;
  for (int& descriptor : waiting_) {
    if (closed == count) break;
    if (descriptor < 0) continue;
    ::shutdown(descriptor, SHUT_RDWR);
    descriptor = -1;
    ++closed;
  }
  return closed;
}

bool BodyBudget::TryTake(std::uint64_t bytes) {
  std::uint64_t taken = taken_.load(std::memory_order_relaxed);
  do {
    if (taken > limit_ || bytes > limit_ - taken) return false;
  } while (!taken_.compare_exchange_weak(taken, taken + bytes, std::memory_order_relaxed));
  return true;
}

void BodyBudget::Give(std::uint64_t bytes) { taken_.fetch_sub(bytes, std::memory_order_relaxed); }

}  // namespace tovarel::http
