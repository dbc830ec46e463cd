#pragma once

#include <optional>
#include <string>

#include "auth/security_guard.hpp"
#include "base/clock.hpp"
#include "http/headers.hpp"

namespace tovarel {

// Whether the address whose attempt record this is (none: it has no failures) is blocked at now.
bool BlockedAt(const std::optional<SecurityGuard>& record, Clock::TimePoint now);

// What the sign-in page adds under "Invalid login", from the address's record read after the
// failure was counted: that one attempt is left before the block, or that the address is now
// blocked; empty while more attempts are left.
std::string AttemptsNote(const std::optional<SecurityGuard>& record, Clock::TimePoint now);

// When the record blocks its address at now: "Retry-After" with the whole seconds left of the
// block (at least 1), so that the page can say when signing in works again.
void SetRetryAfter(http::Headers& headers, const std::optional<SecurityGuard>& record,
                   Clock::TimePoint now);

// What the sign-in page adds under the two-device refusal.
inline constexpr char kDeviceLimitNote[] =
    "A browser that was closed without signing out keeps its session for up to 30 minutes.";

// The form field of the submission that ends the account's other sessions before signing in.
inline constexpr char kSignOutOthersField[] = "sign_out_others";

}  // namespace tovarel
