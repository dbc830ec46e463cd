/*
 * Checks how a Range header is fitted to a file size and how a range is written back as
 * Content-Range. A ByteRange holds a start and a length, whereas both headers use first and last
 * positions, so most expected values involve a conversion. Each RangeCase runs as a test of its
 * own.
 */
#include "http/static/byte_range.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tovarel::http {
namespace {

using Kind = RangeRequest::Kind;

struct RangeCase {
  const char* header;
  std::uint64_t size;
  Kind kind;
  std::vector<ByteRange> ranges;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// RangeCase.
void PrintTo(const RangeCase& c, std::ostream* out) {
  *out << '"' << c.header << "\" of " << c.size;
}

class ParseRangeTest : public testing::TestWithParam<RangeCase> {};

TEST_P(ParseRangeTest, FitsRangesToTheSize) {
  const RangeRequest parsed = ParseRange(GetParam().header, GetParam().size);
  EXPECT_EQ(parsed.kind, GetParam().kind);
  EXPECT_EQ(parsed.ranges, GetParam().ranges);
}

// With size 10, "bytes=-3" means the last three bytes, {7, 3}, and "bytes=8-20" is cut at the end
// to {8, 2}. A range past the end is dropped while another one still fits, but one malformed part
// makes the whole header invalid.
INSTANTIATE_TEST_SUITE_P(
    Headers, ParseRangeTest,
    testing::Values(
        RangeCase{"bytes=0-4", 10, Kind::kSatisfiable, {{0, 5}}},
        RangeCase{"bytes=5-", 10, Kind::kSatisfiable, {{5, 5}}},
        RangeCase{"bytes=-3", 10, Kind::kSatisfiable, {{7, 3}}},
        RangeCase{"bytes=-30", 10, Kind::kSatisfiable, {{0, 10}}},
        RangeCase{"bytes=8-20", 10, Kind::kSatisfiable, {{8, 2}}},
        RangeCase{"bytes=9-9", 10, Kind::kSatisfiable, {{9, 1}}},
        RangeCase{"Bytes = 1-2", 10, Kind::kInvalid, {}},
        RangeCase{"BYTES=1-2", 10, Kind::kSatisfiable, {{1, 2}}},
        RangeCase{"bytes=0-1, 4-5 ,, -2", 10, Kind::kSatisfiable, {{0, 2}, {4, 2}, {8, 2}}},
        RangeCase{"bytes=0-1,20-30", 10, Kind::kSatisfiable, {{0, 2}}},
        RangeCase{"bytes=99999999999999999999999-", 10, Kind::kUnsatisfiable, {}},
        RangeCase{"bytes=0-99999999999999999999999", 10, Kind::kSatisfiable, {{0, 10}}},
        // nothing overlaps
        RangeCase{"bytes=10-", 10, Kind::kUnsatisfiable, {}},
        RangeCase{"bytes=-0", 10, Kind::kUnsatisfiable, {}},
        RangeCase{"bytes=0-", 0, Kind::kUnsatisfiable, {}},
        RangeCase{"bytes=-5", 0, Kind::kUnsatisfiable, {}},
        RangeCase{"bytes=20-30,40-", 10, Kind::kUnsatisfiable, {}},
        // not a range header that parses: ignored
        RangeCase{"", 10, Kind::kInvalid, {}}, RangeCase{"bytes=", 10, Kind::kInvalid, {}},
        RangeCase{"bytes=,", 10, Kind::kInvalid, {}},
        RangeCase{"items=0-1", 10, Kind::kInvalid, {}},
        RangeCase{"bytes=5-2", 10, Kind::kInvalid, {}},
        RangeCase{"bytes=a-b", 10, Kind::kInvalid, {}},
        RangeCase{"bytes=1", 10, Kind::kInvalid, {}}, RangeCase{"bytes=-", 10, Kind::kInvalid, {}},
        RangeCase{"bytes=+1-2", 10, Kind::kInvalid, {}},
        RangeCase{"bytes=0-1,x", 10, Kind::kInvalid, {}},
        RangeCase{"bytes=--1", 10, Kind::kInvalid, {}}));

TEST(ContentRange, NamesFirstLastAndSize) {
  // The last position is start plus length minus one: 0 + 5 - 1 = 4.
  EXPECT_EQ(ContentRange({0, 5}, 10), "bytes 0-4/10");
  EXPECT_EQ(ContentRange({9, 1}, 10), "bytes 9-9/10");
}

}  // namespace
}  // namespace tovarel::http
