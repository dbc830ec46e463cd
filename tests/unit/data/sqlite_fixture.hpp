#pragma once

// A real SQLite database file in a fresh temporary directory, opened the way the server opens it.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "database/db_connect.hpp"
#include "support/temp_dir.hpp"

namespace tovarel::testing_support {

inline std::string SchemaPath() {
  return std::string(TOVAREL_SOURCE_DIR) + "/database/sqlite/schema.sql";
}

using test::TempDir;

// Runs SQL straight on the file, beside the pool (to plant rows the application never writes).
inline void ExecSql(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  const std::string text = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text << "\n" << sql;
}

// The first column of the first row of a query on the file, as text ("" when NULL or no row).
inline std::string QueryText(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

inline DatabaseOptions SqliteOptions(const std::filesystem::path& file) {
  DatabaseOptions options;
  options.path = file.string();
  options.schema_path = SchemaPath();
  options.pool_size = 4;
  return options;
}

// A test with a new database file "data/tovarel.db" inside a temporary directory.
class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    file_ = (dir_.path() / "data" / "tovarel.db").string();
    auto db = GetDB(SqliteOptions(file_));
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = *db;
  }

  TempDir dir_;
  std::string file_;
  std::shared_ptr<Database> db_;
};

}  // namespace tovarel::testing_support
