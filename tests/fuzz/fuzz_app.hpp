// The whole App for the fuzz targets that feed it raw bytes: started once per process on
// 127.0.0.1 over a fresh SQLite file in a temporary directory, with the source tree's views and
// static files, one signed-in administrator session, and mail relays that refuse at once. Each
// input goes over a new loopback connection: the same parser, guards and handlers as in service.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "auth/session_store.hpp"
#include "base/uuid.hpp"
#include "database/database_options.hpp"
#include "models/user.hpp"
#include "repositories/user_db.hpp"

namespace tovarel::fuzz {

// The session id that the seeds' "Cookie: session_id=..." names; its user is an administrator.
inline constexpr std::string_view kSessionId =
    "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0";

struct FuzzApp {
  App* app = nullptr;  // lives until the process ends
  unsigned short port = 0;
};

inline const FuzzApp& TheApp() {
  static const FuzzApp started = [] {
    namespace fs = std::filesystem;
    static std::string dir_name = (fs::temp_directory_path() / "tovarel-fuzz-XXXXXX").string();
    if (::mkdtemp(dir_name.data()) == nullptr) std::abort();
    static const fs::path dir = dir_name;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    });
    std::ofstream(dir / ".env") << "APP_NAME=Tovarel\nAES_KEY=0123456789abcdefghijklmnopqrstuv\n"
                                   "APP_ROOT_URL=https://pay.example.com\n"
                                   "EMAIL_HOST=127.0.0.1\nEMAIL_PORT=1\n"
                                   "MAILJET_EMAIL_HOST=127.0.0.1\nMAILJET_EMAIL_PORT=1\n";
    AppOptions options;
    options.listen_addr = "127.0.0.1:0";
    options.database.driver = DatabaseDriver::kSqlite;
    options.database.path = (dir / "tovarel.db").string();
    options.database.pool_size = 2;
    options.env_file = dir / ".env";
    options.views_dir = fs::path(TOVAREL_SOURCE_DIR) / "app/views";
    options.static_dir = fs::path(TOVAREL_SOURCE_DIR) / "public";
    options.email.templates_dir = fs::path(TOVAREL_SOURCE_DIR) / "app/email_templates";
    options.server.io_threads = 1;
    options.server.blocking.threads = 2;
    auto app = App::New(std::move(options));
    if (!app || app.value()->Start()) std::abort();
    FuzzApp fuzz{app.value().release(), 0};
    fuzz.port = fuzz.app->port();

    User admin;
    admin.Id = Uuid::NewRandom();
    admin.Username = admin.Email = "root@example.com";
    // A bcrypt hash of no password anyone types: the fuzzer's sign-ins fail at once.
    admin.Password = "$2a$04$" + std::string(53, '.');
    admin.Role = "SA";
    admin.Status = "Active";
    admin.FirstName = "Root";
    admin.LastName = "Admin";
    if (!NewUserDBRepo(fuzz.app->database())->AddUser(admin)) std::abort();
    Session session;
    session.UserId = admin.Id.ToString();
    session.Username = admin.Username;
    session.Role = admin.Role;
    session.Expires = fuzz.app->sessions().clock().Now() + std::chrono::hours(24 * 365);
    if (!fuzz.app->sessions().Set(std::string(kSessionId), session)) std::abort();
    return fuzz;
  }();
  return started;
}

// One loopback connection to the App, closed when the object goes.
class Connection {
 public:
  explicit Connection(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::abort();  // the server no longer accepts: it has failed
    }
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Writes what the server takes of bytes; a server that closed early takes less.
  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t wrote = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (wrote <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }
  void EndWriting() { ::shutdown(fd_, SHUT_WR); }
  // Reads until stop says the bytes so far are enough, the server closes, or limit passes; false
  // only when limit passed.
  template <class Stop>
  bool ReadUntil(std::string& into, Stop stop, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[16 * 1024];
    while (!stop(into)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return true;
      into.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }
  bool ReadToEnd(std::string& into, std::chrono::milliseconds limit) {
    return ReadUntil(
        into, [](const std::string&) { return false; }, limit);
  }

 private:
  int fd_;
};

}  // namespace tovarel::fuzz
