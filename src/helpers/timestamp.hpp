#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovarel {

// A wall-clock point in time together with the UTC offset it was written with, so that a value
// read back from storage keeps its offset.
struct Timestamp {
  std::chrono::sys_time<std::chrono::nanoseconds> utc{};  // the zero value is 0001-01-01T00:00:00Z
  std::chrono::seconds offset{0};                          // east of UTC

  static Timestamp Zero();
  // The current time in the server's local zone.
  static Timestamp NowLocal();
  // RFC 3339, e.g. "2026-12-15T10:24:00+01:00" or with fractional seconds.
  static std::optional<Timestamp> ParseRFC3339(std::string_view text);

  // RFC 3339 with fractional seconds only when they are not zero (trailing zeros dropped), and "Z"
  // for a zero offset.
  std::string ToRFC3339() const;
  // RFC 3339 to whole seconds.
  std::string ToRFC3339Seconds() const;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

}  // namespace tovarel
