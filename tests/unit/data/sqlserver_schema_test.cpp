// What can be checked of the SQL Server script without a SQL Server: that every text fits its
// column at the longest the fields allow, that no parameter cuts a value short, and that the
// database stores Unicode text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "models/field_limits.hpp"
#include "validators/validator.hpp"

namespace tovarel {
namespace {

constexpr int kMaxParameterUnits = 4000;  // the longest nvarchar that is not nvarchar(max)
constexpr int kUtf16UnitsPerChar = 2;     // a character beyond the BMP is a surrogate pair
constexpr int kUtf8BytesPerUnit = 3;      // the most one UTF-16 unit becomes in UTF-8

std::string Schema() {
  std::ifstream in(std::filesystem::path(TOVAREL_SOURCE_DIR) / "database/sqlserver/schema.sql");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The body of "CREATE TABLE dbo.<table> ( ... );".
std::string TableBody(const std::string& schema, const std::string& table) {
  const auto start = schema.find("CREATE TABLE dbo." + table + " (");
  if (start == std::string::npos) return {};
  return schema.substr(start, schema.find(");", start) - start);
}

// Column name to declared nvarchar length in UTF-16 units (-1 for max).
std::map<std::string, int> NvarcharColumns(const std::string& body) {
  std::map<std::string, int> columns;
  const std::regex column(R"(\n\s+(\w+)\s+nvarchar\((\d+|max)\))");
  for (std::sregex_iterator it(body.begin(), body.end(), column), end; it != end; ++it) {
    columns[(*it)[1]] = (*it)[2] == "max" ? -1 : std::stoi((*it)[2]);
  }
  return columns;
}

// The number after "name=" in a rule list such as "required,max=10".
int RuleNumber(std::string_view rules, const std::string& name) {
  const std::string text(rules);
  std::smatch match;
  if (!std::regex_search(text, match, std::regex("(^|,)" + name + "=(\\d+)"))) return -1;
  return std::stoi(match[2]);
}

// The limits the columns are sized for are the ones the validator applies.
TEST(SqlServerSchemaTest, TheLimitsAreTheValidators) {
  EXPECT_EQ(RuleNumber(kRoleRules, "max"), static_cast<int>(kMaxRoleChars));
  EXPECT_EQ(RuleNumber(kNameRules, "max"), static_cast<int>(kMaxNameChars));
  EXPECT_EQ(RuleNumber(kPasswordRules, "min"), static_cast<int>(kMinPasswordChars));
  EXPECT_EQ(RuleNumber(kPasswordRules, "max"), static_cast<int>(kMaxPasswordChars));
}

TEST(SqlServerSchemaTest, ColumnsHoldTheLongestTextsTheFieldsAllow) {
  const std::string schema = Schema();
  ASSERT_FALSE(schema.empty());
  const auto users = NvarcharColumns(TableBody(schema, "Users"));
  const std::map<std::string, std::size_t> longest = {
      {"FirstName", kMaxNameChars}, {"LastName", kMaxNameChars},  {"Role", kMaxRoleChars},
      {"Email", kMaxEmailChars},    {"Username", kMaxEmailChars}, {"Status", kMaxStatusChars},
  };
  for (const auto& [column, chars] : longest) {
    ASSERT_TRUE(users.count(column)) << column;
    EXPECT_GE(users.at(column), static_cast<int>(chars) * kUtf16UnitsPerChar) << column;
  }
  EXPECT_GE(users.at("Password"), 60) << "a bcrypt hash";
}

TEST(SqlServerSchemaTest, EveryTextParameterIsLongEnoughThatNothingIsCut) {
  const std::string schema = Schema();
  const std::regex parameter(R"(\n\s+@(\w+)\s+(n?var)?char\(\w+\))", std::regex::icase);
  int parameters = 0;
  for (std::sregex_iterator it(schema.begin(), schema.end(), parameter), end; it != end; ++it) {
    ++parameters;
    EXPECT_NE((*it)[0].str().find("nvarchar(4000)"), std::string::npos) << (*it)[0];
  }
  EXPECT_GE(parameters, 14);  // every text parameter of the nine procedures
}

// The ODBC reader sizes its buffer from the declared width: each converted column must hold the
// UTF-8 form of the longest value its source column can store, and stay a bounded nvarchar.
TEST(SqlServerSchemaTest, ConvertedColumnsHoldTheirSourceInUtf8) {
  const std::string schema = Schema();
  std::map<std::string, int> columns = NvarcharColumns(TableBody(schema, "Users"));
  for (const std::string table : {"LoginLogs", "PayHistories"}) {
    for (const auto& entry : NvarcharColumns(TableBody(schema, table))) columns.insert(entry);
  }
  const std::regex convert(R"(CONVERT\(nvarchar\((\d+)\), (?:\w+\.)?(\w+)\))");
  int converted = 0;
  for (std::sregex_iterator it(schema.begin(), schema.end(), convert), end; it != end; ++it) {
    const std::string column = (*it)[2];
    if (!columns.count(column)) continue;  // Id, and the collation lookup
    ++converted;
    const int width = std::stoi((*it)[1]);
    EXPECT_GE(width, columns.at(column) * kUtf8BytesPerUnit) << (*it)[0];
    EXPECT_LE(width, kMaxParameterUnits) << (*it)[0];
  }
  EXPECT_GE(converted, 12);

  // The full name joins two names and a blank.
  const std::regex full_name(R"(CONVERT\(nvarchar\((\d+)\), LTRIM\(RTRIM\(CONCAT\(u\.FirstName)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(schema, match, full_name));
  EXPECT_GE(std::stoi(match[1]), (2 * columns.at("FirstName") + 1) * kUtf8BytesPerUnit);
}

TEST(SqlServerSchemaTest, TheDatabaseStoresUnicodeAndRefusesOneThatCannot) {
  const std::string schema = Schema();
  EXPECT_NE(schema.find("CREATE DATABASE [$(DB_NAME)] COLLATE Latin1_General_100_CI_AS_SC_UTF8;"),
            std::string::npos);
  // An existing database without a UTF-8 collation stops the script with an error.
  EXPECT_NE(schema.find(":on error exit"), std::string::npos);
  const std::regex refusal(
      R"(IF CONVERT\(nvarchar\(128\), DATABASEPROPERTYEX\(N'\$\(DB_NAME\)', 'Collation'\)\) )"
      R"(NOT LIKE N'%\[_\]UTF8'\s+RAISERROR\(N'[^']+', 16, 1\);)");
  EXPECT_TRUE(std::regex_search(schema, refusal));
  EXPECT_NE(schema.find("USE [$(DB_NAME)];"), std::string::npos);
  EXPECT_NE(schema.find("IF DB_ID(N'$(DB_NAME)') IS NULL"), std::string::npos);
  // Text columns are Unicode, never code-page text.
  EXPECT_FALSE(std::regex_search(schema, std::regex(R"(\bvarchar\(|\bchar\()", std::regex::icase)));
}

}  // namespace
}  // namespace tovarel
