/*
 * Assembles the date from fixed English name tables and UTC calendar fields, since strftime would
 * take its names from the process locale.
 */
#include "http/server/http_date.hpp"

#include <array>
#include <cstdio>
#include <ctime>

namespace tovarel::http {

std::string FormatHttpDate(std::chrono::system_clock::time_point time) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  // Fills the caller's own tm, so threads can format at once. tm_wday counts from Sunday and
  // tm_mon from January, both from 0, as the tables do.
  gmtime_r(&seconds, &utc);
  std::array<char, 40> text{};
  const int length = std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                                   kDays[static_cast<std::size_t>(utc.tm_wday)], utc.tm_mday,
                                   kMonths[static_cast<std::size_t>(utc.tm_mon)],
                                   utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  // A negative length means formatting failed and gives an empty string.
  return std::string(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace tovarel::http
