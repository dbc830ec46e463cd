/*
 * Checks how timestamps are parsed from text, compared and written back. Strict RFC 3339 input
 * goes through two parameterized suites, one for texts that must survive a round trip and one for
 * texts that must be rejected. Single tests cover the looser database forms, the zero value and
 * local time. A timestamp keeps its offset next to the instant, and many expectations rest on
 * that.
 */
#include "base/timestamp.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovarel {
namespace {

using namespace std::chrono_literals;

struct RoundTrip {
  const char* input;
  const char* written;  // ToRFC3339 of the parsed value
};

class TimestampRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(TimestampRoundTrip, KeepsOffsetAndTrimsFraction) {
  const auto parsed = Timestamp::ParseRFC3339(GetParam().input);
  ASSERT_TRUE(parsed.has_value()) << GetParam().input;
  EXPECT_EQ(parsed->ToRFC3339(), GetParam().written);
  EXPECT_EQ(Timestamp::ParseRFC3339(parsed->ToRFC3339()), parsed);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TimestampRoundTrip,
    testing::Values(RoundTrip{"2026-12-15T10:24:00+01:00", "2026-12-15T10:24:00+01:00"},
                    RoundTrip{"2026-12-15T10:24:00.500+01:00", "2026-12-15T10:24:00.5+01:00"},
                    RoundTrip{"2026-12-15T10:24:00.000Z", "2026-12-15T10:24:00Z"},
                    RoundTrip{"2026-12-15t10:24:00.123456789z", "2026-12-15T10:24:00.123456789Z"},
                    RoundTrip{"2026-12-15T10:24:00.1234567891-05:30",
                              "2026-12-15T10:24:00.123456789-05:30"},
                    RoundTrip{"2026-12-15T10:24:00+00:00", "2026-12-15T10:24:00Z"},
                    RoundTrip{"2024-02-29T23:59:59-12:00", "2024-02-29T23:59:59-12:00"},
                    RoundTrip{"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
                    RoundTrip{"0999-03-04T05:06:07+09:00", "0999-03-04T05:06:07+09:00"},
                    RoundTrip{"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"}));

class TimestampRejects : public testing::TestWithParam<const char*> {};

TEST_P(TimestampRejects, GivesNothing) {
  EXPECT_FALSE(Timestamp::ParseRFC3339(GetParam()).has_value()) << GetParam();
}

// Most entries break a single rule of an otherwise good text, such as 29 February in 2025, which
// is no leap year, a point with no digits after it, or a blank at the end.
INSTANTIATE_TEST_SUITE_P(Texts, TimestampRejects,
                         testing::Values("", "2026-12-15", "2026-12-15T10:24:00",  // no offset
                                         "2026-12-15 10:24:00Z",                   // blank
                                         "2026-13-15T10:24:00Z", "2025-02-29T10:24:00Z",
                                         "2026-12-15T24:00:00Z", "2026-12-15T10:60:00Z",
                                         "2026-12-15T10:24:61Z", "2026-12-15T10:24:00.Z",
                                         "2026-12-15T10:24:00+1:00", "2026-12-15T10:24:00+01:60",
                                         "2026-12-15T10:24:00Z ", "26-12-15T10:24:00Z"));

TEST(TimestampTest, OffsetsNameTheSameInstant) {
  const auto east = Timestamp::ParseRFC3339("2026-12-15T11:24:00+01:00");
  const auto utc = Timestamp::ParseRFC3339("2026-12-15T10:24:00Z");
  // Both values are dereferenced below, so the test must stop here if either failed to parse.
  ASSERT_TRUE(east && utc);
  // 11:24 at +01:00 is 10:24 UTC. The seconds are counted in UTC, so they agree although the two
  // values are not equal.
  EXPECT_EQ(east->seconds, utc->seconds);
  EXPECT_NE(*east, *utc);  // the offset is part of the value
  EXPECT_EQ(east->ToSysTime(), utc->ToSysTime());
}

// Stored text may have a blank instead of the T, a blank before the offset, or no offset at all,
// which is read as UTC. The seconds are still required.
TEST(TimestampTest, StoredFormsOfDatabases) {
  struct Case {
    const char* stored;
    const char* written;
  };
  const Case cases[] = {
      {"2026-12-15 10:24:00.1234567 +01:00", "2026-12-15T10:24:00.1234567+01:00"},
      {"2026-12-15 10:24:00", "2026-12-15T10:24:00Z"},
      {"2026-12-15T10:24:00.120Z", "2026-12-15T10:24:00.12Z"},
      {"2026-12-15 10:24:00-03:00", "2026-12-15T10:24:00-03:00"},
  };
  for (const auto& c : cases) {
    const auto parsed = Timestamp::ParseStored(c.stored);
    ASSERT_TRUE(parsed.has_value()) << c.stored;
    EXPECT_EQ(parsed->ToRFC3339(), c.written);
  }
  EXPECT_FALSE(Timestamp::ParseStored("2026-12-15 10:24").has_value());
  EXPECT_FALSE(Timestamp::ParseStored("yesterday").has_value());
}

TEST(TimestampTest, ZeroIsYearOneUtc) {
  EXPECT_EQ(Timestamp::Zero().ToRFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Timestamp{}.IsZero());
  // The zero value is not the Unix epoch, so a real time in 1970 is not mistaken for an unset one.
  EXPECT_FALSE(Timestamp::ParseRFC3339("1970-01-01T00:00:00Z")->IsZero());
}

TEST(TimestampTest, LocalTimeCarriesTheZoneOffset) {
  const char* saved = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string previous = saved ? saved : "";
  setenv("TZ", "Asia/Kolkata", 1);  // +05:30 all year
  tzset();
  // 12:30 UTC plus 5:30 is 18:00 local time. The 250 ms show up as .25 and are left out of the
  // seconds-only form.
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 6 / 1} + 12h + 30min + 250ms;
  const Timestamp local = Timestamp::FromSysTimeLocal(when);
  EXPECT_EQ(local.ToRFC3339(), "2026-06-01T18:00:00.25+05:30");
  EXPECT_EQ(local.ToRFC3339Seconds(), "2026-06-01T18:00:00+05:30");
  EXPECT_EQ(Timestamp::NowLocal().offset, std::chrono::seconds(5 * 3600 + 30 * 60));
  // TZ belongs to the whole process, so later tests would see a changed zone. An unset variable is
  // removed again rather than set to an empty text, which means something different.
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace tovarel
