/*
 * Checks how settings are read from a .env file and the environment. Load and LoadEnvFile read the
 * file and add to what a Settings object already holds, Lookup answers from that and the
 * environment, and LookupNow follows the file as it changes. Each SettingsTest writes its own file
 * in a temporary directory and makes its own Settings, because loaded keys stay with the object.
 * The last test checks the example file in the source tree.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/dotenv.hpp"
#include "support/temp_dir.hpp"

namespace tovarel {
namespace {

// A fresh directory for the settings file of one test, removed afterwards.
class SettingsTest : public testing::Test {
 protected:
  // Environment variables belong to the whole process, so whatever a test set is removed here,
  // also when the test stopped at a failed assertion.
  void TearDown() override {
    for (const std::string& key : env_keys_) unsetenv(key.c_str());
  }

  // Gives only the path. Nothing exists there until WriteEnvFile is called, and the missing-file
  // test depends on that.
  std::filesystem::path EnvFile() const { return dir_ / ".env"; }
  // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
  // text is on disk before the next read.
  void WriteEnvFile(const std::string& text) const { std::ofstream(EnvFile()) << text; }

  // Only from the test's own thread, before anything runs concurrently.
  void SetEnv(const std::string& key, const std::string& value) {
    // Refuses a variable that already exists, since TearDown would remove it and its old value
    // would be lost. A failure leaves only this helper, not the calling test.
    ASSERT_EQ(getenv(key.c_str()), nullptr) << key << " is already in the environment";
    setenv(key.c_str(), value.c_str(), 1);
    // Recorded only after it was set, so TearDown unsets nothing that this test did not add.
    env_keys_.push_back(key);
  }

  // Must stay declared before dir_, which is initialised from its path.
  test::TempDir temp_;
  std::filesystem::path dir_ = temp_.path();
  std::vector<std::string> env_keys_;
};

// Nearly every key has a value of its own, so two fields read from each other's keys would show
// up. The environment takes precedence over the file, so these keys must not be set where the test
// runs.
TEST_F(SettingsTest, EveryFieldComesFromItsOwnKey) {
  WriteEnvFile(R"(APP_NAME=Tovarel Pay
APP_ROOT_URL=https://pay.example.com/Tovarel
APP_DEBUG=true
EMAIL_HOST=smtp.example.com
EMAIL_PORT=465
EMAIL_SENDER=noreply@example.com
EMAIL_SENDER_NAME=Tovarel
EMAIL_PASSWORD='p#ss word'
EMAIL_LOGIN=mailer
EMAIL_CONFIRM_SUBJECT=spelt with N
EMAIL_COMFIRM_SUBJECT=Password changed
EMAIL_ACTIVATE_SUBJECT=Activate your account
EMAIL_BCC=audit@example.com
EMAIL_BCC_NAME=Audit
AES_KEY=0123456789abcdef0123456789abcdef
MAILJET_API_KEY=mj-api
MAILJET_SECRET_KEY=mj-secret
MAILJET_EMAIL_HOST=in-v3.mailjet.com
MAILJET_EMAIL_PORT=587
MAILJET_EMAIL_SENDER=mj@example.com
)");
  Settings settings(EnvFile());
  Result<Config> config = settings.Load();
  ASSERT_TRUE(config.ok()) << config.error().message();
  EXPECT_EQ(config->AppName, "Tovarel Pay");
  EXPECT_EQ(config->AppRootURL, "https://pay.example.com/Tovarel");
  EXPECT_TRUE(config->AppDebug);
  EXPECT_EQ(config->EmailHost, "smtp.example.com");
  EXPECT_EQ(config->EmailPort, 465);
  EXPECT_EQ(config->EmailSender, "noreply@example.com");
  EXPECT_EQ(config->EmailSenderName, "Tovarel");
  // The quotes are removed, and the # inside them does not begin a comment.
  EXPECT_EQ(config->EmailPassword, "p#ss word");
  EXPECT_EQ(config->EmailLogin, "mailer");
  // Filled from EMAIL_COMFIRM_SUBJECT. The file also holds the key spelt with N, with another
  // value, to show that it is not the one read.
  EXPECT_EQ(config->EmailConfirmSubject, "Password changed");
  EXPECT_EQ(config->EmailActivateSubject, "Activate your account");
  EXPECT_EQ(config->EmailBCC, "audit@example.com");
  EXPECT_EQ(config->EmailBCCName, "Audit");
  EXPECT_EQ(config->AES_KEY, "0123456789abcdef0123456789abcdef");  // 32 bytes, not hex-decoded
  EXPECT_EQ(config->MailJetApiKey, "mj-api");
  EXPECT_EQ(config->MailJetSecretKey, "mj-secret");
  EXPECT_EQ(config->MailJetEmailHost, "in-v3.mailjet.com");
  EXPECT_EQ(config->MailJetEmailPort, 587);
  EXPECT_EQ(config->MailJetEmailSender, "mj@example.com");
}

// A missing key is not an error: text fields are empty, the port is 0 and debug is off. The one
// key in the file is the spelling that Load does not read.
TEST_F(SettingsTest, MissingKeysGiveEmptyFields) {
  WriteEnvFile("EMAIL_CONFIRM_SUBJECT=spelt with N\n");
  Settings settings(EnvFile());
  Result<Config> config = settings.Load();
  ASSERT_TRUE(config.ok()) << config.error().message();
  EXPECT_EQ(config->EmailConfirmSubject, "");
  EXPECT_EQ(config->AES_KEY, "");
  EXPECT_EQ(config->EmailPort, 0);
  EXPECT_FALSE(config->AppDebug);
}

TEST_F(SettingsTest, DebugOnlyForExactlyTrue) {
  for (const auto& [value, expected] : std::vector<std::pair<std::string, bool>>{
           {"true", true}, {"True", false}, {"TRUE", false}, {"1", false}, {"yes", false}}) {
    WriteEnvFile("APP_DEBUG=" + value + "\n");
    // A new object for each value: a reused one would keep the APP_DEBUG it loaded first.
    Settings settings(EnvFile());
    Result<Config> config = settings.Load();
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->AppDebug, expected) << value;
  }
}

// One leading sign is accepted and there is no range check, so "-1" comes back as -1. Spaces are
// not trimmed, and a number too large for an int gives 0 rather than a cut-off value.
TEST(ParsePortSettingTest, WholeDecimalIntegerElseZero) {
  for (const auto& [text, expected] :
       std::vector<std::pair<std::string, int>>{{"25", 25},
                                                {"+587", 587},
                                                {"-1", -1},
                                                {"25x", 0},
                                                {"x25", 0},
                                                {" 25", 0},
                                                {"25 ", 0},
                                                {"2.5", 0},
                                                {"0x19", 0},
                                                {"", 0},
                                                {"+", 0},
                                                {"+-5", 0},
                                                {"99999999999", 0}}) {
    EXPECT_EQ(ParsePortSetting(text), expected) << '"' << text << '"';
  }
}

TEST_F(SettingsTest, EnvironmentBeatsTheFile) {
  SetEnv("TOVAREL_TEST_PRECEDENCE_ENV", "from-environment");
  WriteEnvFile(
      "TOVAREL_TEST_PRECEDENCE_ENV=from-file\n"
      "TOVAREL_TEST_PRECEDENCE_FILE=from-file\n");
  Settings settings(EnvFile());
  // Loads the file without building a Config, which is enough for Lookup.
  ASSERT_TRUE(settings.LoadEnvFile().ok());
  EXPECT_EQ(settings.Lookup("TOVAREL_TEST_PRECEDENCE_ENV"), "from-environment");
  EXPECT_EQ(settings.Lookup("TOVAREL_TEST_PRECEDENCE_FILE"), "from-file");
  EXPECT_EQ(settings.Lookup("TOVAREL_TEST_PRECEDENCE_ABSENT"), std::nullopt);
}

TEST_F(SettingsTest, LoadedKeySticksAndNewKeyIsPickedUp) {
  WriteEnvFile("EMAIL_HOST=old.example.com\n");
  Settings settings(EnvFile());
  ASSERT_EQ(settings.Load()->EmailHost, "old.example.com");

  // The second Load does read the file again, as the new EMAIL_PORT shows, but a key that is
  // already loaded keeps its first value.
  WriteEnvFile("EMAIL_HOST=new.example.com\nEMAIL_PORT=2525\n");
  Result<Config> config = settings.Load();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->EmailHost, "old.example.com");
  EXPECT_EQ(config->EmailPort, 2525);
}

// Within one file the later line wins, the opposite of what happens between two loads, where the
// earlier value stays.
TEST_F(SettingsTest, LastLineOfARepeatedKeyCounts) {
  WriteEnvFile("APP_NAME=first\nAPP_NAME=second\n");
  Settings settings(EnvFile());
  EXPECT_EQ(settings.Load()->AppName, "second");
}

// The file is required even though the environment can supply values. The error names the path,
// and the failure is not remembered: the same object loads once the file exists.
TEST_F(SettingsTest, MissingFileFailsEvenWithEveryKeyInTheEnvironment) {
  SetEnv("TOVAREL_TEST_MISSING_FILE", "present");
  Settings settings(EnvFile());
  Result<Config> config = settings.Load();
  ASSERT_FALSE(config.ok());
  EXPECT_NE(config.error().message().find(EnvFile().string()), std::string::npos)
      << config.error().message();

  // The next use tries again.
  WriteEnvFile("APP_NAME=back\n");
  ASSERT_TRUE(settings.Load().ok());
  EXPECT_EQ(settings.Load()->AppName, "back");
}

TEST_F(SettingsTest, FileRemovedAfterALoadFailsButKeepsWhatWasLoaded) {
  WriteEnvFile("APP_NAME=kept\n");
  Settings settings(EnvFile());
  ASSERT_TRUE(settings.Load().ok());
  std::filesystem::remove(EnvFile());
  // Load reports the missing file, yet the values from the earlier load are still there for
  // Lookup.
  EXPECT_FALSE(settings.Load().ok());
  EXPECT_EQ(settings.Lookup("APP_NAME"), "kept");
}

TEST_F(SettingsTest, MalformedFileFailsWithItsLineAndAddsNothing) {
  WriteEnvFile("APP_NAME=fine\nEMAIL_HOST smtp.example.com\n");
  Settings settings(EnvFile());
  Result<Config> config = settings.Load();
  ASSERT_FALSE(config.ok());
  EXPECT_NE(config.error().message().find("line 2"), std::string::npos) << config.error().message();
  EXPECT_EQ(settings.Lookup("APP_NAME"), std::nullopt);
}

TEST_F(SettingsTest, DirectoryInPlaceOfTheFileFails) {
  // Something does exist at the path, so a check for existence alone would not catch this.
  std::filesystem::create_directory(EnvFile());
  Settings settings(EnvFile());
  EXPECT_FALSE(settings.Load().ok());
}

// LookupNow reads the file again whenever it is not the one read last: rewritten in place, put in
// place by a rename with the same size and time, removed, made unparsable, or back.
TEST_F(SettingsTest, LookupNowFollowsEveryChangeOfTheFile) {
  WriteEnvFile("NOTIFY_TOKEN=first-token\n");
  Settings settings(EnvFile());
  EXPECT_EQ(settings.LookupNow("NOTIFY_TOKEN"), "first-token");
  // Asking again with the file unchanged must give the same answer.
  EXPECT_EQ(settings.LookupNow("NOTIFY_TOKEN"), "first-token");

  WriteEnvFile("NOTIFY_TOKEN=second-token-longer\n");
  EXPECT_EQ(settings.LookupNow("NOTIFY_TOKEN"), "second-token-longer");

  // Same size and the same modification time: only the file's identity differs.
  const auto modified = std::filesystem::last_write_time(EnvFile());
  // Both values are 19 characters long, so the new file has the size of the old one; the next line
  // copies the modification time as well.
  std::ofstream(dir_ / "next") << "NOTIFY_TOKEN=third--token-longer\n";
  std::filesystem::last_write_time(dir_ / "next", modified);
  // The rename puts a different file under the same name, so a comparison of size and time alone
  // would still answer with the second token.
  std::filesystem::rename(dir_ / "next", EnvFile());
  EXPECT_EQ(settings.LookupNow("NOTIFY_TOKEN"), "third--token-longer");

  WriteEnvFile("NOTIFY_TOKEN broken\n");
  // An unreadable file gives no value rather than the last good one, unlike Lookup, which keeps
  // what was loaded.
  EXPECT_EQ(settings.LookupNow("NOTIFY_TOKEN"), std::nullopt);
  std::filesystem::remove(EnvFile());
  EXPECT_EQ(settings.LookupNow("NOTIFY_TOKEN"), std::nullopt);
  // The earlier failures leave nothing behind, and the key is found although it is now on the
  // second line.
  WriteEnvFile("OTHER=1\nNOTIFY_TOKEN=back\n");
  EXPECT_EQ(settings.LookupNow("NOTIFY_TOKEN"), "back");
  EXPECT_EQ(settings.LookupNow("OTHER"), "1");
}

// .env is made from the example by replacing its AES_KEY line, so the example must parse and
// name every key the server reads.
TEST(EnvExampleTest, ParsesAndDocumentsEveryKey) {
  std::ifstream file(std::filesystem::path(TOVAREL_SOURCE_DIR) / ".env.example");
  ASSERT_TRUE(file.is_open());
  std::stringstream text;
  text << file.rdbuf();
  Result<std::vector<DotenvEntry>> parsed = ParseDotenv(text.str());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  std::set<std::string> keys;
  for (const DotenvEntry& entry : *parsed) {
    // insert reports false for a key already seen. A repeated key would parse without an error and
    // the later line would silently win.
    EXPECT_TRUE(keys.insert(entry.key).second) << entry.key << " appears twice";
  }
  // Kept by hand: a key the server starts to read has to be added both here and to the example.
  // EMAIL_COMFIRM_SUBJECT is the spelling that Load uses.
  for (const char* key : {"APP_NAME",
                          "APP_ROOT_URL",
                          "APP_DEBUG",
                          "EMAIL_HOST",
                          "EMAIL_PORT",
                          "EMAIL_SENDER",
                          "EMAIL_SENDER_NAME",
                          "EMAIL_PASSWORD",
                          "EMAIL_LOGIN",
                          "EMAIL_COMFIRM_SUBJECT",
                          "EMAIL_ACTIVATE_SUBJECT",
                          "EMAIL_BCC",
                          "EMAIL_BCC_NAME",
                          "AES_KEY",
                          "MAILJET_API_KEY",
                          "MAILJET_SECRET_KEY",
                          "MAILJET_EMAIL_HOST",
                          "MAILJET_EMAIL_PORT",
                          "MAILJET_EMAIL_SENDER",
                          "LISTEN_ADDR",
                          "TRUSTED_PROXIES",
                          "DB_DRIVER",
                          "DB_PATH",
                          "DB_ODBC_DRIVER",
                          "DB_HOST",
                          "DB_PORT",
                          "DB_NAME",
                          "DB_USER",
                          "DB_PASSWORD"}) {
    EXPECT_TRUE(keys.contains(key)) << key;
  }
  // Searches the raw text, because the parsed entries no longer show the layout. The line must be
  // exactly this, with no value, space or remark after the equals sign, and it cannot be the first
  // line of the file.
  EXPECT_NE(text.str().find("\nAES_KEY=\n"), std::string::npos) << "AES_KEY= must be its own line";
}

}  // namespace
}  // namespace tovarel
