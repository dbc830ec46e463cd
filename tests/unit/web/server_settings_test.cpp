/*
 * Checks how one line of a .env file turns into start-up options. Each table row is written to a
 * temporary file, loaded into Settings and converted by AppOptionsFromSettings. An accepted row is
 * then compared field by field, while a refused one must yield an error whose text mentions the
 * setting.
 */
#include "cli/server_settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "support/temp_dir.hpp"

namespace tovarel {
namespace {

// The start-up settings read from a settings file of one line.
Result<AppOptions> OptionsFromEnvLine(const std::string& line) {
  test::TempDir dir;
  test::WriteFile(dir.path() / ".env", line + "\n");
  Settings settings(dir.path() / ".env");
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which this non-void
  // function does not allow.
  EXPECT_TRUE(settings.LoadEnvFile().ok());
  return AppOptionsFromSettings(settings, "");
}

// STRICT_PASSWORD_LINKS is "true" or "false"; a mistyped value stops the start rather than leave
// the safeguard off.
TEST(ServerSettingsTest, StrictPasswordLinksIsTrueFalseOrRefused) {
  // The rows assume the .env line is the only source of this key, so the test stops here if the
  // process environment already holds it.
  ASSERT_EQ(getenv("STRICT_PASSWORD_LINKS"), nullptr) << "these cases set it in .env";
  struct Case {
    std::string line;  // of the .env file
    bool ok;
    // Compared only when ok is true; in a refused row it just fills the place.
    bool strict;
  };
  // An absent key and an empty value both mean false. Matching is exact, so "TRUE" and "1" are
  // refused like the misspelling.
  const Case cases[] = {
      {"", true, false},
      {"STRICT_PASSWORD_LINKS=", true, false},
      {"STRICT_PASSWORD_LINKS=false", true, false},
      {"STRICT_PASSWORD_LINKS=true", true, true},
      {"STRICT_PASSWORD_LINKS=ture", false, false},
      {"STRICT_PASSWORD_LINKS=TRUE", false, false},
      {"STRICT_PASSWORD_LINKS=1", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto options = OptionsFromEnvLine(c.line);
    ASSERT_EQ(options.ok(), c.ok);
    if (options) {
      EXPECT_EQ(options->strict_password_links, c.strict);
    } else {
      EXPECT_NE(options.error().message().find("STRICT_PASSWORD_LINKS must be true or false"),
                std::string::npos);
    }
  }
}

// The settings read once at start as whole numbers: unset keeps the default; a value out of its
// range, or not a number, stops the start and names the key.
TEST(ServerSettingsTest, NumberSettingsKeepTheirDefaultsOrAreReadWithinTheirRange) {
  struct Case {
    std::string line;  // of the .env file
    bool ok;
    // These initializers are the expected defaults, so a row that sets one key also checks that
    // the other settings stay unchanged.
    std::chrono::seconds shutdown_grace = std::chrono::seconds(10);
    std::size_t replay_messages = 10'000;
    std::chrono::seconds replay_age = std::chrono::seconds(300);
    int lane_nice = 10;
    // In bytes, while the key counts units of 1 << 20: REPLY_BUDGET_MB=8 must give 8 << 20 =
    // 8,388,608.
    std::size_t reply_budget = 16 << 20;
    std::size_t body_budget = 16 << 20;
  };
  // Positional rows repeat the defaults before the field they change; the designated ones skip
  // them. Pairs such as LANE_NICE=19 and 20 pin both sides of a limit.
  const Case cases[] = {
      {"", true},
      {"SHUTDOWN_SECONDS=0", true, std::chrono::seconds(0)},
      {"SHUTDOWN_SECONDS=25", true, std::chrono::seconds(25)},
      {"SHUTDOWN_SECONDS=-1", false},
      {"SHUTDOWN_SECONDS=3601", false},
      {"SHUTDOWN_SECONDS=ten", false},
      {"REPLAY_KEEP_MESSAGES=0", true, std::chrono::seconds(10), 0},
      {"REPLAY_KEEP_MESSAGES=500", true, std::chrono::seconds(10), 500},
      {"REPLAY_KEEP_MESSAGES=-5", false},
      {"REPLAY_KEEP_SECONDS=60", true, std::chrono::seconds(10), 10'000, std::chrono::seconds(60)},
      {"REPLAY_KEEP_SECONDS=86401", false},
      {"LANE_NICE=0", true, std::chrono::seconds(10), 10'000, std::chrono::seconds(300), 0},
      {"LANE_NICE=19", true, std::chrono::seconds(10), 10'000, std::chrono::seconds(300), 19},
      {"LANE_NICE=20", false},
      {"LANE_NICE=-5", false},
      {.line = "REPLY_BUDGET_MB=8", .ok = true, .reply_budget = 8 << 20},
      {.line = "REPLY_BUDGET_MB=0", .ok = false},
      {.line = "REQUEST_BODY_BUDGET_MB=48", .ok = true, .body_budget = 48 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto options = OptionsFromEnvLine(c.line);
    ASSERT_EQ(options.ok(), c.ok);
    if (options) {
      EXPECT_EQ(options->shutdown_grace, c.shutdown_grace);
      EXPECT_EQ(options->replay_keep_messages, c.replay_messages);
      EXPECT_EQ(options->replay_keep_age, c.replay_age);
      EXPECT_EQ(options->server.lane_nice, c.lane_nice);
      EXPECT_EQ(options->server.reply_budget_bytes, c.reply_budget);
      EXPECT_EQ(options->server.body_budget_bytes, c.body_budget);
    } else {
      // "LANE_NICE=20" gives "LANE_NICE". The empty line would give an empty key, found in any
      // message, but that row is accepted and never gets here.
      const std::string key = c.line.substr(0, c.line.find('='));
      EXPECT_NE(options.error().message().find(key), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tovarel
