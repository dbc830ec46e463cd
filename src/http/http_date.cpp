/*
 * Formats times as HTTP dates and parses the three forms in which such dates may arrive. Each form
 * has a scan function that runs its own Scanner over the whole text and yields raw Fields, checked
 * for shape only. ToTime then checks the ranges and the weekday and builds the time, so no scanned
 * value is used before it has passed there.
 */
#include "http/http_date.hpp"

#include <array>
#include <cstdio>

namespace tovarel::http {
namespace {

using namespace std::chrono;

// Sunday comes first because the index is compared with weekday's c_encoding, where Sunday is 0.
// The entries are literals, so data() ends in a NUL as "%s" needs.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongWeekdays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Consumes the text from the front, field by field; any mismatch makes it fail for good.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  bool ok() const { return ok_; }
  // Text left over counts as failure, so a date with anything after it is refused.
  bool done() const { return ok_ && rest_.empty(); }

  void Literal(std::string_view expected) {
    if (ok_ && rest_.starts_with(expected)) {
      rest_.remove_prefix(expected.size());
    } else {
      ok_ = false;
    }
  }

  // Exactly `width` digits; a space stands for a leading zero when space_padded.
  int Number(std::size_t width, bool space_padded = false) {
    if (!ok_ || rest_.size() < width) return Fail();
    std::string_view digits = rest_.substr(0, width);
    // Only the copy loses its space; the full width is still consumed below, so " 6" reads as 6
    // and uses two characters.
    if (space_padded && digits.starts_with(' ')) digits.remove_prefix(1);
    if (digits.empty()) return Fail();
    int value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return Fail();
      value = value * 10 + (c - '0');
    }
    rest_.remove_prefix(width);
    return value;
  }

  template <std::size_t N>
  int OneOf(const std::array<std::string_view, N>& names) {
    // The order of names does not matter, as none in a table is the start of another. A match
    // after an earlier failure is harmless, because ok_ stays false.
    for (std::size_t i = 0; i < N; ++i) {
      if (rest_.starts_with(names[i])) {
        rest_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    return Fail();
  }

 private:
  // The 0 is a filler: callers scan on without checking each field and ask done() at the end.
  int Fail() {
    ok_ = false;
    return 0;
  }

  std::string_view rest_;
  bool ok_ = true;
};

struct Fields {
  int weekday = 0;
  int year = 0;
  int month = 0;  // 0 = January
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

void ScanClock(Scanner& in, Fields& f) {
  f.hour = in.Number(2);
  in.Literal(":");
  f.minute = in.Number(2);
  in.Literal(":");
  f.second = in.Number(2);
}

std::optional<Fields> ScanImfFixdate(std::string_view text) {
  Scanner in(text);
  Fields f;
  f.weekday = in.OneOf(kWeekdays);
  in.Literal(", ");
  f.day = in.Number(2);
  in.Literal(" ");
  f.month = in.OneOf(kMonths);
  in.Literal(" ");
  f.year = in.Number(4);
  in.Literal(" ");
  ScanClock(in, f);
  in.Literal(" GMT");
  return in.done() ? std::optional(f) : std::nullopt;
}

std::optional<Fields> ScanRfc850(std::string_view text) {
  Scanner in(text);
  Fields f;
  f.weekday = in.OneOf(kLongWeekdays);
  in.Literal(", ");
  f.day = in.Number(2);
  in.Literal("-");
  f.month = in.OneOf(kMonths);
  in.Literal("-");
  const int two_digit_year = in.Number(2);
  in.Literal(" ");
  ScanClock(in, f);
  in.Literal(" GMT");
  if (!in.done()) return std::nullopt;
  // A two-digit year more than 50 years ahead means the past century.
  const int this_year = static_cast<int>(year_month_day(floor<days>(system_clock::now())).year());
  f.year = 2000 + two_digit_year;
  // If this year is 2026, "76" stays 2076, while "77" gives 2077, which is over 2076 and becomes
  // 1977.
  if (f.year > this_year + 50) f.year -= 100;
  return f;
}

std::optional<Fields> ScanAsctime(std::string_view text) {
  Scanner in(text);
  Fields f;
  f.weekday = in.OneOf(kWeekdays);
  in.Literal(" ");
  f.month = in.OneOf(kMonths);
  in.Literal(" ");
  // This form pads a one-digit day with a space instead of a zero.
  f.day = in.Number(2, true);
  in.Literal(" ");
  ScanClock(in, f);
  in.Literal(" ");
  f.year = in.Number(4);
  return in.done() ? std::optional(f) : std::nullopt;
}

std::optional<HttpTime> ToTime(const Fields& f) {
  const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month + 1)},
                            day{static_cast<unsigned>(f.day)}};
  // Refuses days the month does not have, such as 30 February, before the conversion below. A leap
  // second written as 60 is refused as well.
  if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  const sys_days midnight{date};
  // The weekday in the text must be the one the date really falls on.
  if (weekday{midnight}.c_encoding() != static_cast<unsigned>(f.weekday)) return std::nullopt;
  return midnight + hours{f.hour} + minutes{f.minute} + seconds{f.second};
}

}  // namespace

std::string FormatHttpDate(HttpTime time) {
  // floor, not truncation: one second before the epoch belongs to the previous midnight and gives
  // 23:59:59 rather than a negative clock.
  const sys_days midnight = floor<days>(time);
  const year_month_day date{midnight};
  const hh_mm_ss clock{time - midnight};
  char out[40];
  const int length = std::snprintf(
      out, sizeof out, "%s, %02u %s %04d %02lld:%02lld:%02lld GMT",
      kWeekdays[weekday{midnight}.c_encoding()].data(), static_cast<unsigned>(date.day()),
      kMonths[static_cast<unsigned>(date.month()) - 1].data(), static_cast<int>(date.year()),
      static_cast<long long>(clock.hours().count()),
      static_cast<long long>(clock.minutes().count()),
      static_cast<long long>(clock.seconds().count()));
  // snprintf returns a negative number on failure, which gives an empty text.
  return std::string(out, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::optional<HttpTime> ParseHttpDate(std::string_view text) {
  std::optional<Fields> fields = ScanImfFixdate(text);
  // Each form is tried from the start of the text, and only when the one before did not fit.
  if (!fields) fields = ScanRfc850(text);
  if (!fields) fields = ScanAsctime(text);
  if (!fields) return std::nullopt;
  // A date that fits a form but fails here is final; the other forms are not tried.
  return ToTime(*fields);
}

}  // namespace tovarel::http
