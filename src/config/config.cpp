/*
 * Resolves settings from the process environment first and a .env file second, through two
 * separate paths. LoadEnvFile merges the parsed file into loaded_, which Lookup and LoadConfig
 * then consult, so values from the file appear there only after a load. LookupNow ignores loaded_
 * and keeps its own copy of the file, refreshed when the file's stamp changes. Each map has its
 * own mutex, and no method holds both.
 */
#include "config/config.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "config/dotenv.hpp"

namespace tovarel {
namespace {

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string SystemErrorText(int error_number) {
  return std::generic_category().message(error_number);
}

Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    // errno is copied first because building the message may allocate and overwrite it.
    const int error_number = errno;
    return Error("open " + path.string() + ": " + SystemErrorText(error_number));
  }
  std::string content;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, got);
  // fread returns 0 both at the end of the file and on an error; only ferror tells a cut-off read
  // from a complete one.
  if (std::ferror(file.get())) {
    const int error_number = errno;
    return Error("read " + path.string() + ": " + SystemErrorText(error_number));
  }
  return content;
}

}  // namespace

int ParsePortSetting(std::string_view text) {
  // from_chars accepts a leading "-" but not "+", so one "+" is removed: "+587" gives 587. In
  // "+-5" it stays, so the text is refused instead of being read as -5.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Text left over, such as the space in "587 ", or a number too large for int also gives 0.
  if (error != std::errc{} || end != text.data() + text.size()) return 0;
  return port;
}

Settings::Settings(std::filesystem::path env_file) : env_file_(std::move(env_file)) {}

Status Settings::LoadEnvFile() {
  Result<std::string> content = ReadWholeFile(env_file_);
  if (!content) return content.error();
  Result<std::vector<DotenvEntry>> entries = ParseDotenv(*content);
  if (!entries) return Error(env_file_.string() + ": " + entries.error().message());

  // Within the file the last line of a key counts; across loads the first load counts.
  std::unordered_map<std::string, std::string> from_file;
  for (DotenvEntry& entry : *entries) from_file[entry.key] = std::move(entry.value);
  // Reading and parsing are finished before the lock is taken, so a failure leaves loaded_
  // untouched and Lookup never waits for the disk.
  const std::lock_guard lock(mu_);
  for (auto& [key, value] : from_file) loaded_.try_emplace(key, std::move(value));
  return {};
}

std::optional<std::string> Settings::Lookup(std::string_view key) const {
  const std::string name(key);
  // Nothing in this process writes the environment, so reading it needs no lock.
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  const std::lock_guard lock(mu_);
  const auto found = loaded_.find(name);
  if (found == loaded_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> Settings::LookupNow(std::string_view key) const {
  const std::string name(key);
  // A variable that is set but empty still wins over the file, as in Lookup.
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  const std::optional<FileStamp> stamp = StampOf(env_file_);
  if (!stamp) return std::nullopt;
  // Held through the re-read, so another thread cannot see now_ cleared or half filled.
  const std::lock_guard lock(now_mu_);
  if (now_stamp_ != *stamp) {
    // A change after the stat leaves a newer stamp on the file, so the next call reads again.
    now_.clear();
    // Stored before the read, so a file that fails to read or parse is not tried again until its
    // stamp changes.
    now_stamp_ = stamp;
    Result<std::string> content = ReadWholeFile(env_file_);
    Result<std::vector<DotenvEntry>> entries =
        content ? ParseDotenv(*content) : Result<std::vector<DotenvEntry>>(content.error());
    if (!entries) return std::nullopt;  // nothing kept: every key is missing until it changes
    for (DotenvEntry& entry : *entries) now_[entry.key] = std::move(entry.value);  // last counts
  }
  const auto found = now_.find(name);
  if (found == now_.end()) return std::nullopt;
  return found->second;
}

Config Settings::LoadConfig() const {
  // Missing and empty keys look the same from here on: both give "", and ParsePortSetting turns
  // that into 0.
  const auto text = [this](std::string_view key) { return Lookup(key).value_or(""); };
  Config config;
  config.AppName = text("APP_NAME");
  config.AppRootURL = text("APP_ROOT_URL");
  config.AppDebug = text("APP_DEBUG") == "true";
  config.EmailHost = text("EMAIL_HOST");
  config.EmailPort = ParsePortSetting(text("EMAIL_PORT"));
  config.EmailSender = text("EMAIL_SENDER");
  config.EmailSenderName = text("EMAIL_SENDER_NAME");
  config.EmailPassword = text("EMAIL_PASSWORD");
  config.EmailLogin = text("EMAIL_LOGIN");
  config.EmailConfirmSubject = text("EMAIL_COMFIRM_SUBJECT");
  config.EmailActivateSubject = text("EMAIL_ACTIVATE_SUBJECT");
  config.EmailBCC = text("EMAIL_BCC");
  config.EmailBCCName = text("EMAIL_BCC_NAME");
  config.AES_KEY = text("AES_KEY");
  config.MailJetApiKey = text("MAILJET_API_KEY");
  config.MailJetSecretKey = text("MAILJET_SECRET_KEY");
  config.MailJetEmailHost = text("MAILJET_EMAIL_HOST");
  config.MailJetEmailPort = ParsePortSetting(text("MAILJET_EMAIL_PORT"));
  config.MailJetEmailSender = text("MAILJET_EMAIL_SENDER");
  return config;
}

Result<Config> Settings::Load() {
  if (Status loaded = LoadEnvFile(); !loaded) return loaded.error();
  return LoadConfig();
}

}  // namespace tovarel
