#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "base/clock.hpp"
#include "http/client_address.hpp"
#include "http/server/server.hpp"
#include "models/user.hpp"
#include "temp_dir.hpp"

namespace tovarel::test {

// A valid 32-byte AES_KEY for the settings file of a test App.
inline constexpr std::string_view kTestAesKey = "0123456789abcdefghijklmnopqrstuv";

// The source tree's files that a served App reads.
std::filesystem::path SourcePath(std::string_view relative);

struct TestAppOptions {
  std::string base_path = {};  // "" or e.g. "/Tovarel"
  std::string trusted_proxies = std::string(kDefaultTrustedProxies);
  // More lines of the settings file, e.g. {"EMAIL_PORT", "2525"}; they replace the fixture's own
  // (APP_NAME, AES_KEY).
  std::map<std::string, std::string> settings = {};
  // Certificates the App trusts for its SMTP relays (a PEM file); empty: the system's.
  std::string smtp_ca_file = {};
  // How long a request may wait for the CPU lane before it is answered 503; zero: the default.
  std::chrono::milliseconds cpu_lane_max_wait{0};
  // The mail lane's threads and queue; none: the server's defaults.
  std::optional<http::LaneOptions> mail_lane = {};
  bool strict_password_links = false;
  // With a REDIS_URL the App keeps its sessions, sign-in attempts and password links there
  // (STATE_BACKEND=redis), with short retries after a failure.
  std::string redis_url = {};
  // Another App's database file, to share it as instances of one deployment do; empty: its own.
  std::filesystem::path database_file = {};
  // How long a statement waits for a lock another connection holds; zero: the default.
  std::chrono::milliseconds database_busy_timeout{0};
  // How long an e-mail waits for its relay's greeting; zero: the default.
  std::chrono::milliseconds smtp_connect_timeout{0};
};

// An account to store before a test signs in with it.
struct Account {
  std::string email;
  std::string password;
  std::string role = "User";
  std::string status = "Active";
  std::string first_name = "Test";
  std::string last_name = "Account";
};

// The whole App serving on 127.0.0.1 (ephemeral port, few threads) over a fresh SQLite file in a
// temporary directory, with the source tree's views and static files, a settings file holding a
// valid AES_KEY and a ManualClock. Throws std::runtime_error when it cannot start.
class TestApp {
 public:
  explicit TestApp(TestAppOptions options = {});
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  App& app() { return *app_; }
  unsigned short port() const { return port_; }
  ManualClock& clock() { return *clock_; }
  const std::string& base_path() const { return options_.base_path; }
  // BasePath + suffix.
  std::string Path(std::string_view suffix) const;
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Stores the account through the user store with a bcrypt hash of its password and a new id;
  // returns the stored record. Throws when it cannot be stored.
  User CreateAccount(const Account& account);
  // The login log of an account, newest first as the store gives it; throws on a store error.
  std::vector<LoginLog> LoginLogs(const Uuid& user_id);

 private:
  TestAppOptions options_;
  TempDir dir_;
  std::shared_ptr<ManualClock> clock_;
  std::unique_ptr<App> app_;
  unsigned short port_ = 0;
};

}  // namespace tovarel::test
