/*
 * Turns hand-built database rows into typed values, with no database involved. A reader is given a
 * row and its column names, and values are then fetched by zero-based index. A fetch that fails
 * still returns, and the problem is held until Finish, which therefore comes last and decides
 * whether the values count. Its message numbers columns from one.
 */
#include "database/row_reader.hpp"

#include <gtest/gtest.h>

#include <array>

namespace tovarel {
namespace {

// SQL Server hands a uniqueidentifier over as its own text, in upper case; sixteen characters of
// text are not taken for the id's raw bytes.
TEST(RowReaderTest, IdsAreReadFromTheirText) {
  // The length 16 is needed because the bytes include a zero, where the string would otherwise end
  // after ten.
  const DbRow row{
      std::string("6BA7B810-9DAD-41D1-80B4-00C04FD430C8"),
      std::string("\x10\xb8\xa7\x6b\xad\x9d\xd1\x41\x80\xb4\x00\xc0\x4f\xd4\x30\xc8", 16)};
  constexpr std::array<const char*, 2> kColumns = {"Id", "UserId"};
  RowReader in(row, kColumns);
  EXPECT_EQ(in.Id(0).ToString(), "6ba7b810-9dad-41d1-80b4-00c04fd430c8");
  (void)in.Id(1);
  auto finished = in.Finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_NE(finished.error().message().find("reading column 2 (UserId)"), std::string::npos)
      << finished.error().message();
}

TEST(RowReaderTest, DatesNumbersAndNulls) {
  // tm counts years from 1900 and months from zero, so 11 is December.
  std::tm fields{};
  fields.tm_year = 2026 - 1900;
  fields.tm_mon = 11;
  fields.tm_mday = 15;
  fields.tm_hour = 10;
  fields.tm_min = 24;
  const DbRow row{
      std::string("2026-12-15 10:24:00.1234567 +01:00"), fields, DbNull{}, 42LL, 3.5, DbNull{}};
  constexpr std::array<const char*, 6> kColumns = {"A", "B", "C", "D", "E", "F"};
  RowReader in(row, kColumns);
  // Text keeps its offset and all seven fraction digits; a tm carries no offset here and is read
  // as UTC.
  EXPECT_EQ(in.Time(0).ToRFC3339(), "2026-12-15T10:24:00.1234567+01:00");
  EXPECT_EQ(in.Time(1).ToRFC3339(), "2026-12-15T10:24:00Z");
  EXPECT_FALSE(in.OptionalTime(2).has_value());
  EXPECT_DOUBLE_EQ(in.Number(3), 42);
  EXPECT_DOUBLE_EQ(in.Number(4), 3.5);
  EXPECT_FALSE(in.OptionalText(5).has_value());
  EXPECT_TRUE(in.Finish().ok());
}

TEST(RowReaderTest, TheFirstProblemIsReported) {
  struct Case {
    DbRow row;
    const char* error;
  };
  // With two NULLs only column 1 is reported. The one-cell row is still asked for index 1, so
  // reading past its end must be harmless, and the count error wins.
  const Case cases[] = {
      {{std::string("a")}, "reading a row: expected 2 columns, got 1"},
      {{DbNull{}, DbNull{}}, "reading column 1 (Name): NULL where a value is required"},
      {{std::string("a"), std::string("many")}, "reading column 2 (Amount): not a number"},
      {{3.0, 4.0}, "reading column 1 (Name): not text"},
  };
  constexpr std::array<const char*, 2> kColumns = {"Name", "Amount"};
  for (const auto& c : cases) {
    RowReader in(c.row, kColumns);
    (void)in.Text(0);
    (void)in.Number(1);
    auto finished = in.Finish();
    ASSERT_FALSE(finished.ok()) << c.error;
    EXPECT_EQ(finished.error().message(), c.error);
  }
}

}  // namespace
}  // namespace tovarel
