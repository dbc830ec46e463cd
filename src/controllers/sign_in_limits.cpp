/*
 * Turns an address's attempt record into the sign-in page's note and its Retry-After header. Both
 * rely on BlockedAt, so they agree for the same record and time.
 */
#include "controllers/sign_in_limits.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tovarel {
namespace {

std::string BlockLength() {
  return std::to_string(
             std::chrono::duration_cast<std::chrono::minutes>(AttemptGuard::kBlockLength).count()) +
         " minutes";
}

}  // namespace

// The block ends exactly at BlockedTo: at that instant the address is free again.
bool BlockedAt(const std::optional<SecurityGuard>& record, Clock::TimePoint now) {
  return record && record->BlockedTo && now < *record->BlockedTo;
}

std::string AttemptsNote(const std::optional<SecurityGuard>& record, Clock::TimePoint now) {
  if (BlockedAt(record, now)) {
    return "Too many failed sign-ins: signing in from this address is blocked for " +
           BlockLength() + ".";
  }
  if (record && record->Count == AttemptGuard::kThreshold - 1) {
    return "One attempt left: one more failed sign-in blocks this address for " + BlockLength() +
           ".";
  }
  return "";
}

void SetRetryAfter(http::Headers& headers, const std::optional<SecurityGuard>& record,
                   Clock::TimePoint now) {
  if (!BlockedAt(record, now)) return;
  // Rounded up, so that nobody is told to return too early: 1.2 seconds left gives 2.
  const auto left = std::chrono::ceil<std::chrono::seconds>(*record->BlockedTo - now);
  headers.Set("Retry-After", std::to_string(std::max<std::int64_t>(left.count(), 1)));
}

}  // namespace tovarel
