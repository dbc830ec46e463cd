/*
 * Checks the functions that make a request path canonical and those that escape text for use in a
 * URL. CleanPath runs over a parameterised table and is then applied to its own results; the
 * escaping tests compare literal input with literal output.
 */
#include "http/path_clean.hpp"

#include <gtest/gtest.h>

#include "http/path_escape.hpp"

namespace tovarel::http {
namespace {

struct CleanCase {
  const char* input;
  const char* cleaned;
};

class CleanPathTest : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanPathTest, GivesTheCanonicalPath) {
  EXPECT_EQ(CleanPath(GetParam().input), GetParam().cleaned) << "input: " << GetParam().input;
}

// A slash at the end survives, but a final "." leaves none: "/static/./" gives "/static/" and
// "/a/./b/." gives "/a/b". Steps above the root are dropped, and names such as "..." or "..b" are
// ordinary segments.
INSTANTIATE_TEST_SUITE_P(
    Paths, CleanPathTest,
    testing::Values(CleanCase{"", "/"}, CleanCase{"/", "/"}, CleanCase{"abc", "/abc"},
                    CleanCase{"/abc", "/abc"}, CleanCase{"/abc/", "/abc/"}, CleanCase{"//", "/"},
                    CleanCase{"/a//b///c", "/a/b/c"}, CleanCase{"/a/./b/.", "/a/b"},
                    CleanCase{"/a/b/../c", "/a/c"}, CleanCase{"/a/b/../../..", "/"},
                    CleanCase{"/../../etc/passwd", "/etc/passwd"}, CleanCase{"/a/..", "/"},
                    CleanCase{"/a/../", "/"}, CleanCase{"/a/b/..//", "/a/"},
                    CleanCase{"/static/./", "/static/"}, CleanCase{"/a/.../b", "/a/.../b"},
                    CleanCase{"/a/..b/.c", "/a/..b/.c"}, CleanCase{"/.", "/"},
                    CleanCase{"/./", "/"},
                    CleanCase{"/Tovarel//auth/login", "/Tovarel/auth/login"}));

TEST(CleanPath, IsIdempotent) {
  // "..//x/../../y" shows the work of the first pass: the leading ".." stays at the root, x is
  // entered and left, the next ".." stays at the root again, and "/y" remains.
  for (const char* input : {"/a/../b//c/./", "..//x/../../y", "/./././", "a/b/c/../../.."}) {
    const std::string once = CleanPath(input);
    EXPECT_EQ(CleanPath(once), once) << "input: " << input;
  }
}

TEST(EscapePath, KeepsPathCharactersAndEncodesTheRest) {
  EXPECT_EQ(EscapePath("/a-b_c.d~e/f:g@h!$&'()*+,;="), "/a-b_c.d~e/f:g@h!$&'()*+,;=");
  // The percent sign is encoded too, so the input has to be an unescaped path; escaping twice
  // would turn "%20" into "%2520".
  EXPECT_EQ(EscapePath("/a b?c#d%e"), "/a%20b%3Fc%23d%25e");
  // A backslash would let browsers read "/\host" as a link to another host.
  EXPECT_EQ(EscapePath("/\\evil.example/"), "/%5Cevil.example/");
  EXPECT_EQ(EscapePath("/caf\xC3\xA9\n"), "/caf%C3%A9%0A");
}

TEST(EscapePathSegment, LeavesOnlyUnreservedCharacters) {
  EXPECT_EQ(EscapePathSegment("report-2024_v1.0~x"), "report-2024_v1.0~x");
  // With the colon encoded, the text can't be read as a URL scheme when it starts a link.
  EXPECT_EQ(EscapePathSegment("javascript:alert(1)"), "javascript%3Aalert%281%29");
  EXPECT_EQ(EscapePathSegment("a/b\"<>"), "a%2Fb%22%3C%3E");
}

}  // namespace
}  // namespace tovarel::http
