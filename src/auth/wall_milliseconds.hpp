#pragma once

#include <chrono>
#include <cstdint>

#include "base/clock.hpp"

namespace tovarel {

// The clock's wall time in milliseconds since 1970: how the stores in Redis write times, so that
// instances on several machines compare them alike.
inline std::int64_t WallMilliseconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.WallNow().time_since_epoch())
      .count();
}

}  // namespace tovarel
