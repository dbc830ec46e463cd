/*
 * Captures what Log writes and checks its form: a timestamp, the items joined by blanks, and one
 * newline at the end. Control characters inside an item must come out as visible escapes, so that
 * one call yields exactly one line.
 */
#include "base/logger.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace tovarel {
namespace {

TEST(LoggerTest, ALineIsTheLocalDateAndTimeThenTheItemsJoinedBySpaces) {
  LogCapture capture;
  Log("Login error:", "invalid username/password", 42);
  const std::regex line(
      R"(\d{4}/(0[1-9]|1[0-2])/(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d )"
      R"(Login error: invalid username/password 42\n)");
  // Matches the whole captured text, so a second line or a stray character would fail.
  EXPECT_TRUE(std::regex_match(capture.Text(), line)) << capture.Text();
}

// A user name is written into log lines as typed: whatever it holds, one call stays one line.
TEST(LoggerTest, ControlCharactersAreEscapedSoNoTextCanForgeALine) {
  struct Case {
    std::string typed;
    std::string written;
  };
  // The text with a NUL states its length, 7, because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"ada\n2026/01/01 00:00:00 Login successful for user: eve with role: SA",
       "ada\\n2026/01/01 00:00:00 Login successful for user: eve with role: SA"},
      {"ada\r\nx", "ada\\r\\nx"},
      {"a\tb", "a\\tb"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
      {"del\x7f", "del\\x7f"},
      {"\x1f", "\\x1f"},
      {"Łukasz \\n stays", "Łukasz \\n stays"},  // printable text, a backslash included, is kept
  };
  for (const auto& c : cases) {
    LogCapture capture;
    Log("Attempting login for user:", c.typed);
    const std::string text = capture.Text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    // Skips the timestamp: ten characters of date, a blank, eight of time and a blank make 20.
    EXPECT_EQ(text.substr(20), "Attempting login for user: " + c.written + "\n");
  }
}

}  // namespace
}  // namespace tovarel
