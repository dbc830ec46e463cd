#pragma once

#include <chrono>
#include <string>

#include "base/clock.hpp"

namespace tovarel {

// One signed-in session, a plain value.
struct Session {
  std::string UserId;    // canonical UUID text
  std::string Username;  // as stored in the account, not as typed
  std::string Role;
  Clock::TimePoint Expires{};
  std::string GroupId;  // always empty

  bool IsSuperAdmin() const { return Role == "SA"; }
};

inline constexpr std::chrono::seconds SessionDuration{30 * 60};

}  // namespace tovarel
