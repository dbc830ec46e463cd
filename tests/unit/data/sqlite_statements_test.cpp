// Reading rows from SQLite with statements kept on their connection between calls.

#include "database/sqlite_statements.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "unit/data/sqlite_fixture.hpp"

namespace tovarel {
namespace {

using testing_support::ExecSql;
using testing_support::SqliteTest;

// How many descriptors of this process are open on path (the file itself, not its journal).
int DescriptorsOn(const std::string& path) {
  int count = 0;
  const auto target = std::filesystem::weakly_canonical(path);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto link = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && link == target) ++count;
  }
  return count;
}

// Rows as text, each cell marked with its kind: NULL, 'text', 12.5 (double), 3i (long long).
std::string Show(const Result<std::vector<DbRow>>& rows) {
  if (!rows) return "error: " + rows.error().message();
  std::string text;
  for (const DbRow& row : *rows) {
    text += "(";
    for (const DbCell& cell : row) {
      if (text.back() != '(') text += " ";
      if (std::holds_alternative<DbNull>(cell)) {
        text += "NULL";
      } else if (const auto* s = std::get_if<std::string>(&cell)) {
        text += "'" + *s + "'";
      } else if (const auto* d = std::get_if<double>(&cell)) {
        std::ostringstream number;
        number << *d;
        text += number.str();
      } else if (const auto* i = std::get_if<long long>(&cell)) {
        text += std::to_string(*i) + "i";
      } else {
        text += "tm";
      }
    }
    text += ")";
  }
  return text;
}

class SqliteStatementsTest : public SqliteTest {
 protected:
  Result<std::vector<DbRow>> Query(const std::string& sql, std::vector<NamedValue> values = {}) {
    SqlStatement statement{sql, {}};
    for (const auto& value : values) statement.params.push_back(value.name);
    return db_->Query(statement, values);
  }
};

TEST_F(SqliteStatementsTest, EachCallGetsTheRowsOfItsOwnValues) {
  ExecSql(file_,
          "CREATE TABLE Notes (Owner TEXT, Body TEXT, Amount REAL, Stamp TEXT, Count INTEGER);"
          "INSERT INTO Notes VALUES ('ada', 'first', 12.5, NULL, 3);"
          "INSERT INTO Notes VALUES ('ada', 'second', 7, '2026-12-16T04:01:00Z', -2);"
          "INSERT INTO Notes VALUES ('bob', 'third', 0.25, NULL, 9000000000);");
  const std::string sql =
      "SELECT Body, Amount, Stamp, Count FROM Notes WHERE Owner = :Owner AND Amount > :Least "
      "ORDER BY rowid";
  struct Case {
    std::string owner;
    double least;
    std::string rows;
  };
  const std::vector<Case> cases = {
      {"ada", 0, "('first' 12.5 NULL 3i)('second' 7 '2026-12-16T04:01:00Z' -2i)"},
      {"bob", 0, "('third' 0.25 NULL 9000000000i)"},
      {"ada", 10, "('first' 12.5 NULL 3i)"},
      {"carol", 0, ""},
  };
  // The same statement again and again, its values changing: nothing of a call stays bound.
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      EXPECT_EQ(Show(Query(sql, {{"Owner", c.owner}, {"Least", c.least}})), c.rows)
          << c.owner << " > " << c.least;
    }
  }
  // A NULL value matches nothing; blobs are read as their bytes.
  EXPECT_EQ(Show(Query(sql, {{"Owner", DbNull{}}, {"Least", 0.0}})), "");
  EXPECT_EQ(Show(Query("SELECT x'6869', 1 + :n", {{"n", 2.0}})), "('hi' 3)");
}

TEST_F(SqliteStatementsTest, AFailedCallLeavesTheStatementAndTheConnectionUsable) {
  // Fails while stepping, and only for the value given: the absolute value overflows.
  const std::string sql = "SELECT abs(CAST(:n AS INTEGER))";
  for (int round = 0; round < 3; ++round) {
    auto failed = Query(sql, {{"n", "-9223372036854775808"}});
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message().find("integer overflow"), std::string::npos)
        << failed.error().message();
    EXPECT_EQ(Show(Query(sql, {{"n", "-4"}})), "(4i)");
  }
  auto unparsable = Query("SELEC 1");
  ASSERT_FALSE(unparsable.ok());
  EXPECT_NE(unparsable.error().message().find("syntax error"), std::string::npos)
      << unparsable.error().message();
  auto missing = Query("SELECT :a", {{"b", 1.0}});
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(Query("SELECT 1").ok());
}

TEST_F(SqliteStatementsTest, AChangedTableIsReadWithItsNewColumns) {
  ExecSql(file_, "CREATE TABLE Things (A TEXT); INSERT INTO Things VALUES ('a');");
  EXPECT_EQ(Show(Query("SELECT * FROM Things")), "('a')");
  ExecSql(file_, "ALTER TABLE Things ADD COLUMN B TEXT DEFAULT 'b'");
  EXPECT_EQ(Show(Query("SELECT * FROM Things")), "('a' 'b')");
}

// Kept statements would keep a connection, and its file, open after the pool closed it.
TEST_F(SqliteStatementsTest, ClosedConnectionsLetGoOfTheFile) {
  // More distinct statements than a connection keeps, and text holding two statements.
  for (int i = 0; i < 150; ++i) {
    ASSERT_EQ(Show(Query("SELECT " + std::to_string(i) + " + :n", {{"n", 1.0}})),
              "(" + std::to_string(i + 1) + ")");
    ASSERT_EQ(Show(Query("SELECT 1; SELECT 2")), "(1i)");
  }

  // A file replaced under the server: the connection on the old one is closed, and the next
  // listing reads the new one.
  const std::string copy = file_ + ".new";
  std::filesystem::copy_file(file_, copy);
  ExecSql(copy, "CREATE TABLE Marker (A TEXT); INSERT INTO Marker VALUES ('new');");
  std::filesystem::rename(copy, file_);
  EXPECT_EQ(Show(Query("SELECT A FROM Marker")), "('new')");

  ASSERT_GT(DescriptorsOn(file_), 0);
  db_.reset();
  EXPECT_EQ(DescriptorsOn(file_), 0);
}

}  // namespace
}  // namespace tovarel
