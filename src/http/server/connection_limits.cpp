/*
 * Each claim is checked and added in one compare-and-swap loop, so threads claiming at once cannot
 * pass the cap together. Every successful claim needs exactly one matching release.
 */
#include "http/server/connection_limits.hpp"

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

bool BodyBudget::TryTake(std::uint64_t bytes) {
  std::uint64_t taken = taken_.load(std::memory_order_relaxed);
  do {
    // Subtracting from the limit, after checking it is not exceeded, keeps a huge size from
    // wrapping the sum.
    if (taken > limit_ || bytes > limit_ - taken) return false;
  } while (!taken_.compare_exchange_weak(taken, taken + bytes, std::memory_order_relaxed));
  return true;
}

void BodyBudget::Give(std::uint64_t bytes) { taken_.fetch_sub(bytes, std::memory_order_relaxed); }

bool BodyBudgetShare::Cover(std::uint64_t body_bytes) {
  if (body_bytes < small_body_ || body_bytes <= taken_) return true;
  // Only the growth is taken: from 100 covered bytes to 150 asks for 50.
  if (!budget_.TryTake(body_bytes - taken_)) return false;
  taken_ = body_bytes;
  return true;
}

}  // namespace tovarel::http
