/*
 * Converts between Timestamp and date-time text, calendar fields and the system clock. Both public
 * parsers run the same Parse over a Cursor and differ only in the Grammar they pass. Parsing
 * subtracts the offset to get the UTC seconds that are kept, and formatting adds it back, so a
 * value is written with the offset it was read with.
 */
#include "base/timestamp.hpp"

#include <time.h>

#include <cstdio>
#include <limits>

namespace tovarel {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Reads the pieces of a date-time text left to right.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  // The NUL given at the end matches no digit and no separator, so callers need no bounds check of
  // their own.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  // Moves on only when the character matches, which lets Parse try alternatives such as 'T' and
  // 't' in turn.
  bool Take(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  // Exactly count decimal digits.
  std::optional<int> Number(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = Peek();
      // Digits read before the failure stay consumed; Parse gives up at that point, so nothing has
      // to be rewound.
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return value;
  }
  // One or more digits after a decimal point, as nanoseconds; digits past the ninth are dropped.
  std::optional<nanoseconds> Fraction() {
    long long value = 0;
    int digits = 0;
    while (Peek() >= '0' && Peek() <= '9') {
      // The cap keeps the value under one second; further digits are still stepped over so that
      // the offset behind them can be read.
      if (digits < 9) {
        value = value * 10 + (Peek() - '0');
        ++digits;
      }
      ++pos_;
    }
    if (digits == 0) return std::nullopt;
    // Scales the value to nine digits: ".5" is read as 5 with one digit and becomes 500000000.
    for (int i = digits; i < 9; ++i) value *= 10;
    return nanoseconds(value);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Grammar {
  bool blank_separator;  // "2026-12-15 10:24:00" as well as "2026-12-15T10:24:00"
  bool blank_before_offset;
  bool offset_optional;  // missing offset means UTC
};

constexpr Grammar kRfc3339{false, false, false};
constexpr Grammar kStored{true, true, true};

std::optional<seconds> ParseOffset(Cursor& in) {
  if (in.Take('Z') || in.Take('z')) return seconds(0);
  int sign = 0;
  if (in.Take('+'))
    sign = 1;
  else if (in.Take('-'))
    sign = -1;
  else
    return std::nullopt;
  const auto h = in.Number(2);
  if (!h || !in.Take(':')) return std::nullopt;
  const auto m = in.Number(2);
  if (!m || *h > 23 || *m > 59) return std::nullopt;
  // The sign covers the minutes too: "-03:30" gives -12600 seconds, not -9000.
  return sign * (hours(*h) + minutes(*m));
}

std::optional<Timestamp> Parse(std::string_view text, const Grammar& grammar) {
  Cursor in(text);
  const auto year = in.Number(4);
  if (!year || !in.Take('-')) return std::nullopt;
  const auto month = in.Number(2);
  if (!month || !in.Take('-')) return std::nullopt;
  const auto day = in.Number(2);
  if (!day) return std::nullopt;
  if (!(in.Take('T') || in.Take('t') || (grammar.blank_separator && in.Take(' ')))) {
    return std::nullopt;
  }
  const auto hour = in.Number(2);
  if (!hour || !in.Take(':')) return std::nullopt;
  const auto minute = in.Number(2);
  if (!minute || !in.Take(':')) return std::nullopt;
  const auto second = in.Number(2);
  if (!second) return std::nullopt;
  nanoseconds fraction{0};
  if (in.Take('.')) {
    const auto f = in.Fraction();
    if (!f) return std::nullopt;
    fraction = *f;
  }
  // The blank is optional, so the result is not looked at.
  if (grammar.blank_before_offset) in.Take(' ');
  seconds offset{0};
  // With an optional offset only the end of the text counts as a missing one; anything left over
  // has to parse as an offset.
  if (!in.AtEnd() || !grammar.offset_optional) {
    const auto parsed = ParseOffset(in);
    if (!parsed) return std::nullopt;
    offset = *parsed;
  }
  if (!in.AtEnd()) return std::nullopt;

  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // date.ok() refuses days that the month does not have, such as 30 February. A second of 60 is
  // refused as well, so a leap second gives nullopt.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  Timestamp t;
  // Local time minus offset is UTC: 10:24:00 at +01:00 is stored as 09:24:00.
  t.seconds =
      std::chrono::sys_days{date} + hours(*hour) + minutes(*minute) + seconds(*second) - offset;
  t.nanos = fraction;
  t.offset = offset;
  return t;
}

// Looks up the offset in force at that moment, not today's, so summer time is taken into account.
// If the lookup fails the offset is zero, which is UTC.
seconds LocalOffsetAt(std::time_t when) {
  std::tm fields{};
  if (localtime_r(&when, &fields) == nullptr) return seconds(0);
  return seconds(fields.tm_gmtoff);
}

std::string FormatOffset(seconds offset) {
  if (offset.count() == 0) return "Z";
  const char sign = offset.count() < 0 ? '-' : '+';
  // The sign is split off first because remainders of a negative number are negative: -12600
  // becomes '-', 3 hours and 30 minutes.
  const long long total = offset.count() < 0 ? -offset.count() : offset.count();
  char text[32];
  std::snprintf(text, sizeof text, "%c%02d:%02d", sign, static_cast<int>(total / 3600 % 100),
                static_cast<int>(total / 60 % 60));
  return text;
}

// value as exactly width decimal digits, zero-padded, written at out.
void PutDigits(char* out, unsigned value, int width) {
  // Works from the right because the remainder by ten gives the lowest digit first; leading places
  // that are left get '0'.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

std::string FormatDateTime(const Timestamp& t) {
  const auto local = t.seconds + t.offset;
  // Rounds down rather than towards zero, so a time before 1970 falls on the right day and the
  // time of day is not negative.
  const auto day = std::chrono::floor<days>(local);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{local - day};
  const int year = static_cast<int>(date.year());
  const auto month = static_cast<unsigned>(date.month());
  const auto day_of_month = static_cast<unsigned>(date.day());
  const auto hour = static_cast<unsigned>(time.hours().count());
  const auto minute = static_cast<unsigned>(time.minutes().count());
  const auto second = static_cast<unsigned>(time.seconds().count());
  // The template further down has room for exactly four year digits, so other years are printed by
  // snprintf.
  if (year < 0 || year > 9999) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u", year, month, day_of_month,
                  hour, minute, second);
    return text;
  }
  // Written digit by digit: the listings format a date for every row.
  char text[] = "0000-00-00T00:00:00";
  // The numbers added to text are the places of the fields in the template; the separators between
  // them are left alone.
  PutDigits(text, static_cast<unsigned>(year), 4);
  PutDigits(text + 5, month, 2);
  PutDigits(text + 8, day_of_month, 2);
  PutDigits(text + 11, hour, 2);
  PutDigits(text + 14, minute, 2);
  PutDigits(text + 17, second, 2);
  return std::string(text, sizeof text - 1);
}

}  // namespace

Timestamp Timestamp::Zero() { return Timestamp{}; }

Timestamp Timestamp::NowLocal() { return FromSysTimeLocal(std::chrono::system_clock::now()); }

Timestamp Timestamp::FromSysTimeLocal(std::chrono::system_clock::time_point when) {
  Timestamp t;
  // Rounding down keeps nanos from being negative before 1970: a quarter of a second before the
  // epoch becomes -1 second and 750000000 nanoseconds.
  t.seconds = std::chrono::floor<std::chrono::seconds>(when);
  t.nanos = std::chrono::duration_cast<nanoseconds>(when - t.seconds);
  t.offset = LocalOffsetAt(std::chrono::system_clock::to_time_t(t.seconds));
  return t;
}

std::optional<Timestamp> Timestamp::ParseRFC3339(std::string_view text) {
  return Parse(text, kRfc3339);
}

std::optional<Timestamp> Timestamp::ParseStored(std::string_view text) {
  return Parse(text, kStored);
}

// The offset stays zero and there is no fraction. tm_year counts from 1900 and tm_mon from 0, so
// 126 and 11 mean December 2026.
std::optional<Timestamp> Timestamp::FromUtcTm(const std::tm& fields) {
  const std::chrono::year_month_day date{
      std::chrono::year{fields.tm_year + 1900},
      std::chrono::month{static_cast<unsigned>(fields.tm_mon + 1)},
      std::chrono::day{static_cast<unsigned>(fields.tm_mday)}};
  if (!date.ok() || fields.tm_hour < 0 || fields.tm_hour > 23 || fields.tm_min < 0 ||
      fields.tm_min > 59 || fields.tm_sec < 0 || fields.tm_sec > 59) {
    return std::nullopt;
  }
  Timestamp t;
  t.seconds = std::chrono::sys_days{date} + hours(fields.tm_hour) + minutes(fields.tm_min) +
              std::chrono::seconds(fields.tm_sec);
  return t;
}

std::chrono::system_clock::time_point Timestamp::ToSysTime() const {
  using Clock = std::chrono::system_clock;
  // Values at or beyond the limit are clamped to the clock's ends, as converting them could
  // overflow. The second taken off leaves room for adding nanos. On a clock that counts
  // nanoseconds in 64 bits, the zero Timestamp therefore gives time_point::min().
  constexpr auto kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
  const auto count = seconds.time_since_epoch().count();
  if (count <= -kLimit) return Clock::time_point::min();
  if (count >= kLimit) return Clock::time_point::max();
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(seconds.time_since_epoch() + nanos));
}

std::string Timestamp::ToRFC3339() const {
  std::string text = FormatDateTime(*this);
  if (nanos.count() != 0) {
    char digits[16];
    // Printed with all nine digits and then stripped: 120000000 gives ".120000000" and then ".12".
    // The stripping stops before the point because nanos is not zero here.
    std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(nanos.count()));
    std::string fraction = digits;
    while (fraction.back() == '0') fraction.pop_back();
    text += fraction;
  }
  return text + FormatOffset(offset);
}

// The fraction is cut off, not rounded.
std::string Timestamp::ToRFC3339Seconds() const {
  return FormatDateTime(*this) + FormatOffset(offset);
}

}  // namespace tovarel
