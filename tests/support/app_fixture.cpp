/*
 * Builds a complete App from temporary files, starts it, and stores or reads accounts directly in
 * its database. The constructor turns the test's options into a settings file and an AppOptions
 * value, then creates and starts the App, so the port is known once it returns. The account
 * helpers bypass HTTP and go through a user repository on the App's own database handle. Errors
 * that arrive as result values are rethrown as std::runtime_error with their message.
 */
#include "app_fixture.hpp"

#include <stdexcept>
#include <utility>

#include "crypto/passwords.hpp"
#include "database/database_options.hpp"
#include "repositories/user_db.hpp"

namespace tovarel::test {

std::filesystem::path SourcePath(std::string_view relative) {
  return std::filesystem::path(TOVAREL_SOURCE_DIR) / relative;
}

TestApp::TestApp(TestAppOptions options)
    : options_(std::move(options)), clock_(std::make_shared<ManualClock>()) {
  // Keyed by name, so an override replaces a default instead of adding a second line: {"APP_NAME",
  // "Shop"} leaves the single line APP_NAME=Shop.
  std::map<std::string, std::string> lines = {{"APP_NAME", "Tovarel"},
                                              {"AES_KEY", std::string(kTestAesKey)}};
  for (const auto& [key, value] : options_.settings) lines[key] = value;
  std::string settings;
  for (const auto& [key, value] : lines) settings += key + "=" + value + "\n";
  // Must be on disk before App::New, which receives this path as env_file. Values are written
  // without quoting, so a line break in one would start a new line.
  WriteFile(dir() / ".env", settings);

  AppOptions app_options;
  app_options.base_path = options_.base_path;
  // Port 0 lets the system pick a free port, so several TestApps can run side by side.
  app_options.listen_addr = "127.0.0.1:0";
  app_options.trusted_proxies = options_.trusted_proxies;
  app_options.database.driver = DatabaseDriver::kSqlite;
  app_options.database.path =
      (options_.database_file.empty() ? dir() / "tovarel.db" : options_.database_file).string();
  app_options.database.pool_size = 4;
  // Zero leaves the value AppOptions already holds; smtp_connect_timeout below follows the same
  // rule.
  if (options_.database_busy_timeout.count() > 0) {
    app_options.database.busy_timeout = options_.database_busy_timeout;
  }
  app_options.env_file = dir() / ".env";
  app_options.views_dir = SourcePath("app/views");
  app_options.static_dir = SourcePath("public");
  app_options.clock = clock_;
  app_options.email.templates_dir = SourcePath("app/email_templates");
  app_options.email.smtp.ca_file = options_.smtp_ca_file;
  if (options_.smtp_connect_timeout.count() > 0) {
    app_options.email.smtp.connect_timeout = options_.smtp_connect_timeout;
  }
  app_options.server.io_threads = 2;
  app_options.server.blocking.threads = 4;
  app_options.server.cpu.max_wait = options_.cpu_lane_max_wait;
  if (options_.mail_lane) app_options.server.mail = *options_.mail_lane;
  app_options.strict_password_links = options_.strict_password_links;
  if (!options_.redis_url.empty()) {
    auto url = redis::ParseRedisUrl(options_.redis_url);
    if (!url) throw std::runtime_error(url.error().message());
    app_options.state_backend = AppOptions::StateBackend::kRedis;
    app_options.redis.url = std::move(url.value());
    app_options.redis.connect_timeout = std::chrono::milliseconds(500);
    app_options.redis.retry_first = std::chrono::milliseconds(50);
    app_options.redis.retry_max = std::chrono::milliseconds(200);
  }

  auto app = App::New(std::move(app_options));
  if (!app) throw std::runtime_error("the App did not build: " + app.error().message());
  app_ = std::move(app.value());
  if (const auto error = app_->Start()) {
    throw std::runtime_error("the App did not start: " + error.message());
  }
  // Read after Start, because port 0 is resolved to a real number when the listener is bound.
  port_ = app_->port();
}

TestApp::~TestApp() {
  // Stops the App while the temporary directory still exists: members are destroyed after this
  // body, and app_ goes before dir_, which is declared earlier.
  if (app_) app_->Stop();
}

std::string TestApp::Path(std::string_view suffix) const {
  return options_.base_path + std::string(suffix);
}

User TestApp::CreateAccount(const Account& account) {
  auto hash = HashPassword(account.password);
  if (!hash) throw std::runtime_error("cannot hash the password: " + hash.error().message());
  User user;
  user.Id = Uuid::NewRandom();
  user.Username = account.email;
  user.Email = account.email;
  // The record holds the hash, so a test signs in with account.password and not with the Password
  // of the returned User.
  user.Password = *hash;
  user.Role = account.role;
  user.Status = account.status;
  user.FirstName = account.first_name;
  user.LastName = account.last_name;
  if (auto stored = NewUserDBRepo(app_->database())->AddUser(user); !stored) {
    throw std::runtime_error("cannot store " + account.email + ": " + stored.error().message());
  }
  return user;
}

std::vector<LoginLog> TestApp::LoginLogs(const Uuid& user_id) {
  auto logs = NewUserDBRepo(app_->database())->GetLoginLogs(user_id);
  if (!logs) throw std::runtime_error("cannot read the login log: " + logs.error().message());
  return std::move(logs.value());
}

}  // namespace tovarel::test
