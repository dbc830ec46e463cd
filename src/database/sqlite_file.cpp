/*
 * Opens an SQLite file once to set it up and closes it again on return. The busy timeout is set
 * before any statement runs, and the journal mode is switched before the schema's transaction. The
 * Users table is looked for twice, first without the write lock and again under it, so that two
 * processes starting together do not both run the script.
 */
#include "database/sqlite_file.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "database/sqlite_schema.hpp"

namespace tovarel {
namespace {

// sqlite3_close refuses while a statement is still open, so statements have to be finalised first,
// as HasUsersTable does before it returns.
struct CloseConnection {
  void operator()(sqlite3* connection) const { sqlite3_close(connection); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

// Runs the statements in sql in turn and stops at the first failure. SQLite allocates the message,
// so it is copied before being freed.
Status Exec(sqlite3* connection, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string text = message != nullptr ? message : sqlite3_errmsg(connection);
  sqlite3_free(message);
  return Error(text);
}

Result<bool> HasUsersTable(sqlite3* connection) {
  sqlite3_stmt* raw = nullptr;
  const char* sql = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'Users'";
  if (sqlite3_prepare_v2(connection, sql, -1, &raw, nullptr) != SQLITE_OK) {
    return Error(sqlite3_errmsg(connection));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  const int step = sqlite3_step(statement.get());
  if (step == SQLITE_ROW) return true;
  if (step == SQLITE_DONE) return false;
  return Error(sqlite3_errmsg(connection));
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("cannot read the schema file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Status ApplySchema(sqlite3* connection, const std::string& schema_path) {
  // Loaded before the transaction starts, so an unreadable script returns with nothing to roll
  // back.
  auto script =
      schema_path.empty() ? Result<std::string>(std::string(kSqliteSchema)) : ReadFile(schema_path);
  if (!script) return script.error();
  // IMMEDIATE takes the write lock now; a plain BEGIN would take it only at the first write, after
  // the table check.
  if (auto begun = Exec(connection, "BEGIN IMMEDIATE"); !begun) return begun;
  // Another process may have created the tables while this one waited for the lock.
  auto present = HasUsersTable(connection);
  // A table found here leaves an empty transaction to commit. The script runs inside this
  // transaction, so a BEGIN of its own would fail.
  Status applied = !present   ? Status(present.error())
                   : *present ? Status()
                              : Exec(connection, *script);
  if (!applied) {
    (void)Exec(connection, "ROLLBACK");
    const std::string source = schema_path.empty() ? "the built-in schema" : schema_path;
    return Error("applying " + source + ": " + applied.error().message());
  }
  return Exec(connection, "COMMIT");
}

}  // namespace

Status PrepareSqliteFile(const std::string& path, const std::string& schema_path,
                         std::chrono::milliseconds busy_timeout) {
  const auto directory = std::filesystem::path(path).parent_path();
  if (!directory.empty()) {
    std::error_code failed;
    std::filesystem::create_directories(directory, failed);
    if (failed) return Error("cannot create " + directory.string() + ": " + failed.message());
  }

  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Owned before the result is checked, because a failed open usually still gives a handle, which
  // holds the message and must be closed.
  Connection connection(raw);
  if (opened != SQLITE_OK) {
    return Error(path + ": " + (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
  }
  sqlite3_busy_timeout(connection.get(), static_cast<int>(busy_timeout.count()));

  // The mode is stored in the file, so later connections find it already set.
  if (auto wal = Exec(connection.get(), "PRAGMA journal_mode = WAL"); !wal) {
    return Error(path + ": " + wal.error().message());
  }
  auto present = HasUsersTable(connection.get());
  if (!present) return Error(path + ": " + present.error().message());
  if (!*present) return ApplySchema(connection.get(), schema_path);
  return {};
}

}  // namespace tovarel
