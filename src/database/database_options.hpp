#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovarel {

enum class DatabaseDriver { kSqlite, kSqlServer };

// How much of the traffic with SQL Server is encrypted.
enum class SqlServerEncryption {
  kRequire,  // all of it, and the server's certificate is checked
  kRequest,  // the driver's default: the login, and all of it only if the server insists
};

// Where the data lives and how to reach it; read once at start.
struct DatabaseOptions {
  DatabaseDriver driver = DatabaseDriver::kSqlite;

  // sqlite: the database file (its directory is created when missing) and the schema script
  // applied to a new file; empty: the one built into the program.
  std::string path = "data/tovarel.db";
  std::string schema_path;
  std::chrono::milliseconds busy_timeout{5000};

  // sqlserver, through unixODBC.
  std::string odbc_driver = "FreeTDS";
  std::string host = "localhost";
  int port = 1433;
  std::string name = "Tovarel";
  std::string user;
  std::string password;
  // Unset: kRequire, or kRequest for a server on this machine (see SqlServerEncryptionFor).
  std::optional<SqlServerEncryption> encryption;
  // FreeTDS: the file of certificates trusted to sign the server's; empty: the system's.
  std::string ca_file;
  // The longest the driver waits for the server, at login and for each statement; zero for no
  // limit (the driver's own default).
  std::chrono::seconds timeout{0};

  // Connections kept open at most; 0 lets the App size it to its worker threads.
  std::size_t pool_size = 8;
};

// Looks a setting up by name; nothing when it is not set.
using SettingLookup = std::function<std::optional<std::string>(std::string_view)>;

// Reads DB_DRIVER ("sqlite", the default, or "sqlserver"), DB_PATH, DB_SCHEMA_PATH,
// DB_BUSY_TIMEOUT_MS, DB_ODBC_DRIVER, DB_HOST, DB_PORT, DB_NAME, DB_USER, DB_PASSWORD,
// DB_ENCRYPT ("require" or "request"), DB_CA_FILE, DB_TIMEOUT_SECONDS and DB_POOL_SIZE. An empty
// value counts as not set. An unknown driver or encryption, a number that is not one, or
// sqlserver without DB_USER or DB_PASSWORD is an error.
Result<DatabaseOptions> DatabaseOptionsFrom(const SettingLookup& lookup);

// The encryption asked for, or by default kRequire, but kRequest for a host on this machine
// ("localhost", 127.0.0.0/8, ::1), which no one on the network can listen to.
SqlServerEncryption SqlServerEncryptionFor(const DatabaseOptions& options);

}  // namespace tovarel
