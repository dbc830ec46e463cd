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

std::string AttemptsNote(const AttemptGuard& guard, const std::string& ip) {
  const auto blocked = guard.IsBlocked(ip);
  if (blocked && *blocked) {
    return "Too many failed sign-ins: signing in from this address is blocked for " +
           BlockLength() + ".";
  }
  const auto record = guard.Record(ip);
  if (record && *record && (*record)->Count == AttemptGuard::kThreshold - 1) {
    return "One attempt left: one more failed sign-in blocks this address for " + BlockLength() +
           ".";
  }
  return {};
}

void SetRetryAfter(http::Headers& headers, const AttemptGuard& guard, const std::string& ip,
                   Clock::TimePoint now) {
  const auto found = guard.Record(ip);
  if (!found || !*found) return;
  const auto& record = **found;
  if (!record.BlockedTo || now >= *record.BlockedTo) return;
  const auto left = std::chrono::ceil<std::chrono::seconds>(*record.BlockedTo - now);
  headers.Set("Retry-After", std::to_string(std::max<std::int64_t>(left.count(), 1)));
}

}  // namespace tovarel
