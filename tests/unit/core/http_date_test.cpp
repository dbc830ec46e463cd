/*
 * Checks FormatHttpDate and ParseHttpDate against each other and against fixed texts. Output has a
 * single form, input is accepted in three, and anything malformed or impossible gives nullopt.
 */
#include "http/http_date.hpp"

#include <gtest/gtest.h>

namespace tovarel::http {
namespace {

using namespace std::chrono;

constexpr HttpTime kExample = sys_days{1994y / November / 6} + 8h + 49min + 37s;

TEST(HttpDate, FormatsInGmt) {
  EXPECT_EQ(FormatHttpDate(kExample), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(HttpTime{}), "Thu, 01 Jan 1970 00:00:00 GMT");
  // One second past the largest signed 32-bit time, 2147483647, so a narrower type on the way
  // would break the round trip.
  EXPECT_EQ(ParseHttpDate(FormatHttpDate(sys_days{2038y / January / 19} + 3h + 14min + 8s)),
            sys_days{2038y / January / 19} + 3h + 14min + 8s);
}

TEST(HttpDate, ReadsThePreferredAndObsoleteForms) {
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), kExample);
  EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), kExample);
  EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"), kExample);
}

TEST(HttpDate, RefusesMalformedOrImpossibleDates) {
  // 6 November 1994 was a Sunday, so the row with "Mon" fails on its weekday alone.
  for (const char* text :
       {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 UTC",
        "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:-1:37 GMT", "Mon, 06 Nov 1994 08:49:37 GMT",
        "Thu, 30 Feb 2023 00:00:00 GMT", "Sun, 06 Nov 1994 08:49:37 GMT junk"}) {
    EXPECT_EQ(ParseHttpDate(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace tovarel::http
