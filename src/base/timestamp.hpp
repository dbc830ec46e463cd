#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tovarel {

// A wall-clock point in time together with the UTC offset it was written with, so that a value
// read back from storage keeps its offset. Whole seconds and nanoseconds are kept apart so that
// the zero value, 0001-01-01T00:00:00Z, is representable.
struct Timestamp {
  static constexpr std::chrono::sys_seconds kZeroSeconds{
      std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

  std::chrono::sys_seconds seconds = kZeroSeconds;  // UTC, whole seconds
  std::chrono::nanoseconds nanos{0};                // within the second, 0 to 999'999'999
  std::chrono::seconds offset{0};                   // east of UTC

  static Timestamp Zero();
  // The current time in the server's local zone.
  static Timestamp NowLocal();
  // A point in time written in the server's local zone at that moment.
  static Timestamp FromSysTimeLocal(std::chrono::system_clock::time_point when);
  // RFC 3339, e.g. "2026-12-15T10:24:00+01:00" or with fractional seconds.
  static std::optional<Timestamp> ParseRFC3339(std::string_view text);
  // A date-time as databases write it: RFC 3339, or with a blank between date and time and an
  // optional blank before the offset ("2026-12-15 10:24:00.1234567 +01:00"). Without an offset
  // the time is taken as UTC.
  static std::optional<Timestamp> ParseStored(std::string_view text);
  // Calendar fields taken as UTC (for drivers that hand back a date-time without its offset).
  static std::optional<Timestamp> FromUtcTm(const std::tm& fields);

  bool IsZero() const { return seconds == kZeroSeconds && nanos.count() == 0; }
  // The same instant on the system clock (meaningful between the years 1678 and 2261).
  std::chrono::system_clock::time_point ToSysTime() const;

  // RFC 3339 with fractional seconds only when they are not zero (trailing zeros dropped), and "Z"
  // for a zero offset.
  std::string ToRFC3339() const;
  // RFC 3339 to whole seconds.
  std::string ToRFC3339Seconds() const;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

}  // namespace tovarel
