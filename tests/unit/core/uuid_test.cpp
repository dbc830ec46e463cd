/*
 * Pins down how Uuid reads, prints, generates and byte-orders ids. Two parameterized suites feed
 * text to Uuid::Parse: the accepted spellings must all print back as one lower-case dashed string,
 * and the rejected ones must give no value. The other tests cover random ids, the SQL Server byte
 * layout and the nil id, again by way of ToString.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tovarel {
namespace {

constexpr const char* kCanonical = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";

struct AcceptedForm {
  const char* text;
};

class UuidParseAccepts : public testing::TestWithParam<AcceptedForm> {};

TEST_P(UuidParseAccepts, ReadsTheSameId) {
  const auto id = Uuid::Parse(GetParam().text);
  // Stops the test before the dereference below, which is undefined on an empty optional.
  ASSERT_TRUE(id.has_value()) << GetParam().text;
  EXPECT_EQ(id->ToString(), kCanonical);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, UuidParseAccepts,
    testing::Values(AcceptedForm{"6ba7b810-9dad-41d1-80b4-00c04fd430c8"},
                    AcceptedForm{"6BA7B810-9DAD-41D1-80B4-00C04FD430C8"},
                    AcceptedForm{"{6ba7b810-9dad-41d1-80b4-00c04fd430c8}"},
                    AcceptedForm{"urn:uuid:6ba7b810-9dad-41d1-80b4-00c04fd430c8"},
                    AcceptedForm{"URN:UUID:6ba7b810-9dad-41d1-80b4-00C04FD430C8"},
                    AcceptedForm{"6ba7b8109dad41d180b400c04fd430c8"}));

class UuidParseRejects : public testing::TestWithParam<const char*> {};

TEST_P(UuidParseRejects, GivesNothing) { EXPECT_FALSE(Uuid::Parse(GetParam()).has_value()); }

// The urn prefix and the braces are accepted singly but not combined, and the prefix needs the
// dashed form although 32 bare digits pass without it. Parse does not trim, so a leading blank is
// enough for a refusal.
INSTANTIATE_TEST_SUITE_P(
    Forms, UuidParseRejects,
    testing::Values("", "not-a-uuid", "6ba7b810-9dad-41d1-80b4-00c04fd430c",  // 35 characters
                    "6ba7b810-9dad-41d1-80b4-00c04fd430c8a",                  // 37 characters
                    "6ba7b810x9dad-41d1-80b4-00c04fd430c8",                   // dash replaced
                    "6ba7b8109-dad-41d1-80b4-00c04fd430c8",                   // dash moved
                    "6ba7b810-9dad-41d1-80b4-00c04fd430cg",                   // not hexadecimal
                    "(6ba7b810-9dad-41d1-80b4-00c04fd430c8)",                 // not braces
                    "{6ba7b810-9dad-41d1-80b4-00c04fd430c8",                  // one brace
                    "urn:uuid:{6ba7b810-9dad-41d1-80b4-00c04fd430c8}",
                    "urn:uuid:6ba7b8109dad41d180b400c04fd430c8",
                    "6ba7b810-9dad41d1-80b4-00c04fd430c8ab",  // 36, dash missing
                    "6ba7b8109dad41d180b400c04fd430c",        // 31 digits
                    " 6ba7b810-9dad-41d1-80b4-00c04fd430c8"));

TEST(UuidTest, NewRandomIsVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid id = Uuid::NewRandom();
    const std::string text = id.ToString();
    // Indexes count the dashes: 8 digits, a dash, 4 digits and a dash put the version digit at 14,
    // and the next group of 4 with its dash puts the variant digit at 19.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(Uuid::Parse(text), id);
    seen.insert(text);
  }
  // A repeated id would collapse in the set and leave fewer than 64 entries.
  EXPECT_EQ(seen.size(), 64u);
}

// The first three groups are stored with their bytes reversed, so 10 b8 a7 6b reads as 6ba7b810
// and d1 41 as 41d1; the last eight bytes keep their order.
TEST(UuidTest, SqlServerBytesSwapTheFirstThreeGroups) {
  // SQL Server shows 6BA7B810-9DAD-41D1-80B4-00C04FD430C8 for these stored bytes.
  const std::array<std::uint8_t, 16> stored{0x10, 0xb8, 0xa7, 0x6b, 0xad, 0x9d, 0xd1, 0x41,
                                            0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  EXPECT_EQ(Uuid::FromSqlServerBytes(stored).ToString(), kCanonical);
}

TEST(UuidTest, NilOnlyForAllZeroBytes) {
  EXPECT_TRUE(Uuid{}.IsNil());
  EXPECT_EQ(Uuid{}.ToString(), "00000000-0000-0000-0000-000000000000");
  EXPECT_FALSE(Uuid::Parse(kCanonical)->IsNil());
}

}  // namespace
}  // namespace tovarel
