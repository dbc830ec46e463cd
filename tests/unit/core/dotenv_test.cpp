/*
 * Checks ParseDotenv from both sides with two parameterised tables: texts that must give an exact
 * list of entries, and texts that must fail with a message opening with the offending line. Each
 * row is a struct whose text goes to the parser unchanged and whose name becomes the last part of
 * the test's name. A separate test requires the error to name the key while keeping the value out
 * of it.
 */
#include "config/dotenv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovarel {
namespace {

struct ParseCase {
  // Becomes part of a GoogleTest name, so it must be unique in its table and hold just letters,
  // digits and underscores.
  std::string name;
  std::string text;
  std::vector<DotenvEntry> expected;
};

class DotenvParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(DotenvParseTest, ReadsSettings) {
  const ParseCase& c = GetParam();
  Result<std::vector<DotenvEntry>> parsed = ParseDotenv(c.text);
  // Stops the test here on failure, because the next line dereferences the result.
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  // Compares whole vectors, so the order of entries and any repeated key count too: "A=1\nA=2"
  // must give two entries, not one.
  EXPECT_EQ(*parsed, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, DotenvParseTest,
    testing::Values(
        ParseCase{"Equals", "APP_NAME=Tovarel", {{"APP_NAME", "Tovarel"}}},
        ParseCase{"Colon", "APP_NAME: Tovarel", {{"APP_NAME", "Tovarel"}}},
        ParseCase{"Export", "export APP_NAME=Tovarel", {{"APP_NAME", "Tovarel"}}},
        ParseCase{"KeyNamedExport", "export=1", {{"export", "1"}}},
        ParseCase{"BlanksAroundKeyAndValue", "  KEY =  a b c  \t", {{"KEY", "a b c"}}},
        ParseCase{"EmptyValue", "KEY=", {{"KEY", ""}}},
        ParseCase{"OnlySeparatorAfterFirstCounts",
                  "APP_ROOT_URL: https://pay.example.com:8443/a=b",
                  {{"APP_ROOT_URL", "https://pay.example.com:8443/a=b"}}},
        ParseCase{"CommentAfterValue", "KEY=abc # note", {{"KEY", "abc"}}},
        ParseCase{"HashInsideValue", "KEY=abc#def", {{"KEY", "abc#def"}}},
        ParseCase{"ValueStartingWithHash", "KEY=#def", {{"KEY", "#def"}}},
        ParseCase{"CommentInsteadOfValue", "KEY= # nothing", {{"KEY", ""}}},
        ParseCase{"SingleQuotesAreLiteral", R"(KEY='a #b \n "c" ')", {{"KEY", R"(a #b \n "c" )"}}},
        ParseCase{"DoubleQuoteEscapes",
                  R"(KEY="one\ntwo \"q\" back\\slash")",
                  {{"KEY", "one\ntwo \"q\" back\\slash"}}},
        ParseCase{"UnknownEscapeKept", R"(KEY="a\tb")", {{"KEY", R"(a\tb)"}}},
        ParseCase{"QuotedThenComment", R"(KEY="x y" # note)", {{"KEY", "x y"}}},
        ParseCase{"EmptyQuotes",
                  R"(A=""
B='')",
                  {{"A", ""}, {"B", ""}}},
        ParseCase{"CommentsBlankLinesAndCrLf",
                  "# heading\r\n\r\n   # indented\r\nA=1\r\nB=2\r\n",
                  {{"A", "1"}, {"B", "2"}}},
        ParseCase{"ByteOrderMark",
                  "\xEF\xBB\xBF"
                  "A=1",
                  {{"A", "1"}}},
        ParseCase{"RepeatedKeyKeptInOrder", "A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
        ParseCase{"NothingButComments", "# only\n\n", {}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

struct MalformedCase {
  std::string name;
  std::string text;
  std::string line;  // the line the error must name
};

class DotenvMalformedTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(DotenvMalformedTest, FailsNamingTheLine) {
  const MalformedCase& c = GetParam();
  Result<std::vector<DotenvEntry>> parsed = ParseDotenv(c.text);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message().rfind(c.line + ":", 0), 0u) << parsed.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, DotenvMalformedTest,
    testing::Values(MalformedCase{"NoSeparator", "A=1\nnot a setting\n", "line 2"},
                    MalformedCase{"ExportWithoutValue", "export KEY", "line 1"},
                    MalformedCase{"MissingKey", "# c\n\n=value", "line 3"},
                    MalformedCase{"KeyStartsWithDigit", "1KEY=x", "line 1"},
                    MalformedCase{"DashInKey", "KEY-NAME=x", "line 1"},
                    MalformedCase{"UnterminatedSingleQuote", "A=1\r\nB='open", "line 2"},
                    MalformedCase{"UnterminatedDoubleQuote", "C=\"open\\\"", "line 1"},
                    MalformedCase{"TextAfterClosingQuote", "A=1\nB=2\nKEY='a' b", "line 3"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST(DotenvErrorTest, DoesNotEchoTheValue) {
  // The missing closing quote forces the failure while a value is being read, where a message
  // could most easily quote it.
  Result<std::vector<DotenvEntry>> parsed = ParseDotenv("EMAIL_PASSWORD='hunter2");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message().find("hunter2"), std::string::npos);
  EXPECT_NE(parsed.error().message().find("EMAIL_PASSWORD"), std::string::npos);
}

}  // namespace
}  // namespace tovarel
