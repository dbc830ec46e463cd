#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.hpp"
#include "base/file_stamp.hpp"

namespace tovarel {

// The application's settings, built afresh at each use; nothing caches or shares one.
struct Config {
  std::string AppName;               // APP_NAME
  std::string AppRootURL;            // APP_ROOT_URL
  bool AppDebug = false;             // APP_DEBUG, true only for exactly "true"
  std::string EmailHost;             // EMAIL_HOST
  int EmailPort = 0;                 // EMAIL_PORT, 0 unless a whole decimal integer
  std::string EmailSender;           // EMAIL_SENDER
  std::string EmailSenderName;       // EMAIL_SENDER_NAME
  std::string EmailPassword;         // EMAIL_PASSWORD
  std::string EmailLogin;            // EMAIL_LOGIN
  std::string EmailConfirmSubject;   // EMAIL_COMFIRM_SUBJECT (sic)
  std::string EmailActivateSubject;  // EMAIL_ACTIVATE_SUBJECT
  std::string EmailBCC;              // EMAIL_BCC
  std::string EmailBCCName;          // EMAIL_BCC_NAME
  std::string AES_KEY;               // AES_KEY, the raw bytes of the value
  std::string MailJetApiKey;         // MAILJET_API_KEY
  std::string MailJetSecretKey;      // MAILJET_SECRET_KEY
  std::string MailJetEmailHost;      // MAILJET_EMAIL_HOST
  int MailJetEmailPort = 0;          // MAILJET_EMAIL_PORT, 0 unless a whole decimal integer
  std::string MailJetEmailSender;    // MAILJET_EMAIL_SENDER
};

// A port setting: a whole decimal integer (an optional sign, then digits only), else 0.
int ParsePortSetting(std::string_view text);

// Settings from the process environment and a .env file. The environment is only read, never
// written: the values taken from the file are kept here, behind one lock, and consulted after the
// environment. So a variable set for the process always wins, a key loaded once keeps its value
// until restart, and a key added to the file later is picked up by the next load.
// Thread-safe; owned by the composition root and handed to every user.
class Settings {
 public:
  explicit Settings(std::filesystem::path env_file = ".env");

  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Reads the file and adds the keys not yet loaded. Fails when the file is missing, unreadable or
  // malformed; nothing is added then.
  Status LoadEnvFile();

  // The real environment first, then the values loaded from the file.
  std::optional<std::string> Lookup(std::string_view key) const;

  // The real environment first, then what the file says now, so that a value added, changed or
  // removed in the file takes effect at once. Nothing when neither has the key or the file cannot
  // be read or parsed. For settings that must never stay in force once changed. The file is read
  // again only when its identity, size or modification time differ from the last read, so a call
  // costs one stat and may be made on an I/O thread.
  std::optional<std::string> LookupNow(std::string_view key) const;

  // Builds the record from Lookup; a missing key gives an empty or zero field. Never fails.
  Config LoadConfig() const;

  // LoadEnvFile, then LoadConfig: what each user of the settings calls at each use.
  Result<Config> Load();

  const std::filesystem::path& env_file() const { return env_file_; }

 private:
  const std::filesystem::path env_file_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::string> loaded_;  // guarded by mu_

  // What LookupNow last read, and the stamp of the file it read it from.
  mutable std::mutex now_mu_;
  mutable std::optional<FileStamp> now_stamp_;                // guarded by now_mu_
  mutable std::unordered_map<std::string, std::string> now_;  // guarded by now_mu_
};

}  // namespace tovarel
