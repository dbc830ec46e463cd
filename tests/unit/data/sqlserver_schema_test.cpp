// What can be checked of the SQL Server script without a SQL Server: that the statements of the
// dialect call the procedures with parameters they have, that the procedures answer with the
// columns the row readers read, that every text fits its column at the longest the application
// lets through, and that the database compares and stores text as the application expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "database/dialect.hpp"
#include "models/field_limits.hpp"
#include "repositories/pay_history_db.hpp"
#include "repositories/user_rows.hpp"
#include "services/input_limits.hpp"
#include "validators/validator.hpp"

namespace tovarel {
namespace {

constexpr int kUtf16UnitsPerChar = 2;  // a character beyond the BMP is a surrogate pair

std::string Schema() {
  std::ifstream in(std::filesystem::path(TOVAREL_SOURCE_DIR) / "database/sqlserver/schema.sql");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \n\t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \n\t") - first + 1);
}

// Table name to its columns' declared types ("nvarchar(200)", "datetimeoffset(7)"...).
using Tables = std::map<std::string, std::map<std::string, std::string>>;

Tables ParseTables(const std::string& schema) {
  Tables tables;
  const std::regex table(R"(CREATE TABLE dbo\.(\w+) \(([^;]*)\n\);)");
  const std::regex column(R"(\n\s+(\w+)\s+(\w+(?:\((?:\d+|max)(?:,\s*\d+)?\))?))");
  for (std::sregex_iterator it(schema.begin(), schema.end(), table), end; it != end; ++it) {
    const std::string body = (*it)[2];
    auto& columns = tables[(*it)[1]];
    for (std::sregex_iterator c(body.begin(), body.end(), column); c != end; ++c) {
      columns[(*c)[1]] = (*c)[2];
    }
  }
  return tables;
}

struct Parameter {
  std::string type;
  bool has_default = false;
};

struct Procedure {
  std::map<std::string, Parameter> parameters;  // by name, without the "@"
  std::string body;                             // from BEGIN to END
};

std::map<std::string, Procedure> ParseProcedures(const std::string& schema) {
  std::map<std::string, Procedure> procedures;
  const std::regex procedure(
      R"(CREATE OR ALTER PROCEDURE dbo\.(\w+)\n((?:\s+@[^\n]*\n)*)AS\nBEGIN\n([\s\S]*?)\nEND;)");
  const std::regex parameter(R"(@(\w+)\s+(\w+(?:\(\w+\))?)(\s*=\s*[^,\n]+)?)");
  for (std::sregex_iterator it(schema.begin(), schema.end(), procedure), end; it != end; ++it) {
    Procedure& p = procedures[(*it)[1]];
    const std::string list = (*it)[2];
    for (std::sregex_iterator a(list.begin(), list.end(), parameter); a != end; ++a) {
      p.parameters[(*a)[1]] = {(*a)[2], (*a)[3].matched};
    }
    p.body = (*it)[3];
  }
  return procedures;
}

// The items of the first SELECT list of a procedure, split at the commas outside parentheses.
std::vector<std::string> SelectItems(const std::string& body) {
  const auto select = body.find("SELECT ");
  const auto from = body.find("\n  FROM ", select);
  if (select == std::string::npos || from == std::string::npos) return {};
  const std::string list = body.substr(select + 7, from - select - 7);
  std::vector<std::string> items(1);
  int depth = 0;
  for (char c : list) {
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (c == ',' && depth == 0) {
      items.emplace_back();
    } else {
      items.back() += c;
    }
  }
  for (auto& item : items) item = Trim(item);
  return items;
}

// The label an item gives its column: its alias, or the column's own name.
std::string Label(const std::string& item) {
  const auto as = item.rfind(" AS ");
  if (as != std::string::npos) return item.substr(as + 4);
  const auto dot = item.rfind('.');
  return dot == std::string::npos ? item : item.substr(dot + 1);
}

// The type of the table column an item hands out unchanged, through the aliases of the FROM
// clause; nothing for a computed item.
std::optional<std::string> SourceType(const std::string& item, const std::string& body,
                                      const Tables& tables) {
  std::smatch column;
  const std::string expression = item.substr(0, item.rfind(" AS "));
  if (!std::regex_match(expression, column, std::regex(R"((?:(\w+)\.)?(\w+))"))) return {};
  std::smatch from;
  if (!std::regex_search(body, from,
                         std::regex(R"(FROM dbo\.(\w+)(?: (\w+))?(?: JOIN dbo\.(\w+) (\w+))?)"))) {
    return {};
  }
  std::string table = from[1];
  if (column[1].matched && column[1] == from[4]) table = from[3];
  const auto found = tables.find(table);
  if (found == tables.end() || !found->second.count(column[2])) return {};
  return found->second.at(column[2]);
}

// The texts of the dialect, each as the server receives it (":Name" sent as "@Name" by ODBC).
struct DialectStatement {
  const char* operation;
  SqlStatement Dialect::*statement;
};
const DialectStatement kStatements[] = {
    {"FindByUsername", &Dialect::FindByUsername},
    {"AddUser", &Dialect::AddUser},
    {"DeleteUser", &Dialect::DeleteUser},
    {"FindByID", &Dialect::FindByID},
    {"GetAll", &Dialect::GetAll},
    {"UpdateUser", &Dialect::UpdateUser},
    {"UpdateUserStatus", &Dialect::UpdateUserStatus},
    {"ResetPassword", &Dialect::ResetPassword},
    {"LoginLog", &Dialect::LoginLog},
    {"GetLoginLogs", &Dialect::GetLoginLogs},
    {"EmailExists", &Dialect::EmailExists},
    {"EmailExistsForOther", &Dialect::EmailExistsForOther},
    {"GetPayHistories", &Dialect::GetPayHistories},
    {"AddPayHistory", &Dialect::AddPayHistory},
    {"DeletePayHistories", &Dialect::DeletePayHistories},
};

// Each EXEC of the dialect names a procedure of the script and only parameters it has, gives each
// a placeholder or NULL, and leaves out only parameters with a default; the plain statements name
// only columns of Users.
TEST(SqlServerSchemaTest, TheDialectCallsWhatTheScriptDefines) {
  const std::string schema = Schema();
  const auto procedures = ParseProcedures(schema);
  const auto tables = ParseTables(schema);
  ASSERT_EQ(procedures.size(), 9u);
  std::map<std::string, std::string> users_columns;
  for (const auto& [name, type] : tables.at("Users")) users_columns[Lower(name)] = type;

  const std::regex exec(R"(^exec (\w+) (.*)$)", std::regex::icase);
  const std::regex argument(R"(@(\w+) = (:\w+|NULL)$)");
  int calls = 0;
  for (const auto& s : kStatements) {
    const std::string text = (SqlServerDialect().*s.statement).text;
    std::smatch call;
    if (!std::regex_match(text, call, exec)) {
      const std::regex compared(R"((\w+) (?:=|!=) :\w+)");
      for (std::sregex_iterator it(text.begin(), text.end(), compared), end; it != end; ++it) {
        EXPECT_TRUE(users_columns.count(Lower((*it)[1]))) << s.operation << ": " << (*it)[1];
      }
      continue;
    }
    ++calls;
    ASSERT_TRUE(procedures.count(call[1])) << s.operation << " calls " << call[1];
    const Procedure& procedure = procedures.at(call[1]);
    std::vector<std::string> supplied;
    std::stringstream list(call[2].str());
    for (std::string item; std::getline(list, item, ',');) {
      std::smatch named;
      const std::string trimmed = Trim(item);
      ASSERT_TRUE(std::regex_match(trimmed, named, argument)) << s.operation << ": " << item;
      EXPECT_TRUE(procedure.parameters.count(named[1])) << s.operation << ": @" << named[1];
      supplied.push_back(named[1]);
    }
    for (const auto& [name, parameter] : procedure.parameters) {
      const bool given = std::find(supplied.begin(), supplied.end(), name) != supplied.end();
      EXPECT_TRUE(given || parameter.has_default) << s.operation << " leaves out @" << name;
    }
  }
  EXPECT_EQ(calls, 11);
}

// The procedures that answer with rows label their columns as the row readers do, in order; the
// dates are datetimeoffset columns handed out unchanged, so that they keep their offset.
TEST(SqlServerSchemaTest, ProceduresAnswerWithTheColumnsTheReadersRead) {
  const std::string schema = Schema();
  const auto procedures = ParseProcedures(schema);
  const auto tables = ParseTables(schema);
  struct Answer {
    const char* procedure;
    std::vector<std::string> labels;
  };
  const Answer answers[] = {
      {"GetUsers", {kUserColumns.begin(), kUserColumns.end()}},
      {"GetLoginLogs", {kLoginLogColumns.begin(), kLoginLogColumns.end()}},
      {"GetPayHistories", {kPayHistoryColumns.begin(), kPayHistoryColumns.end()}},
  };
  const std::vector<std::string> dates = {"DateCreated", "DateModified", "LoginDate"};
  int date_columns = 0;
  for (const Answer& answer : answers) {
    ASSERT_TRUE(procedures.count(answer.procedure)) << answer.procedure;
    const std::string& body = procedures.at(answer.procedure).body;
    const auto items = SelectItems(body);
    std::vector<std::string> labels;
    for (const auto& item : items) labels.push_back(Label(item));
    EXPECT_EQ(labels, answer.labels) << answer.procedure;
    for (const auto& item : items) {
      if (std::find(dates.begin(), dates.end(), Label(item)) == dates.end()) continue;
      ++date_columns;
      EXPECT_EQ(SourceType(item, body, tables), "datetimeoffset(7)")
          << answer.procedure << ": " << item;
    }
  }
  EXPECT_EQ(date_columns, 4);
}

// The limits the columns are sized for are the ones the validator applies.
TEST(SqlServerSchemaTest, TheLimitsAreTheValidators) {
  const auto rule_number = [](std::string_view rules, const std::string& name) {
    const std::string text(rules);
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("(^|,)" + name + "=(\\d+)"))) return -1;
    return std::stoi(match[2]);
  };
  EXPECT_EQ(rule_number(kRoleRules, "max"), static_cast<int>(kMaxRoleChars));
  EXPECT_EQ(rule_number(kNameRules, "max"), static_cast<int>(kMaxNameChars));
  EXPECT_EQ(rule_number(kPasswordRules, "min"), static_cast<int>(kMinPasswordChars));
  EXPECT_EQ(rule_number(kPasswordRules, "max"), static_cast<int>(kMaxPasswordChars));
}

TEST(SqlServerSchemaTest, ColumnsHoldTheLongestTextsTheApplicationLetsThrough) {
  const auto tables = ParseTables(Schema());
  struct Longest {
    const char* table;
    const char* column;
    std::size_t chars;
  };
  const Longest longest[] = {
      {"Users", "FirstName", kMaxNameChars},
      {"Users", "LastName", kMaxNameChars},
      {"Users", "Role", kMaxRoleChars},
      {"Users", "Email", kMaxEmailChars},
      {"Users", "Username", kMaxEmailChars},
      {"Users", "Status", kMaxStatusChars},
      {"PayHistories", "PayerMobile", kMaxPayerMobileChars},
      {"LoginLogs", "IPAddress", kMaxIpAddressChars},
  };
  const std::regex nvarchar(R"(nvarchar\((\d+)\))");
  for (const Longest& l : longest) {
    ASSERT_TRUE(tables.count(l.table) && tables.at(l.table).count(l.column)) << l.column;
    std::smatch size;
    const std::string type = tables.at(l.table).at(l.column);
    ASSERT_TRUE(std::regex_match(type, size, nvarchar)) << l.column << ": " << type;
    EXPECT_GE(std::stoi(size[1]), static_cast<int>(l.chars) * kUtf16UnitsPerChar) << l.column;
  }
  EXPECT_EQ(tables.at("Users").at("Password"), "nvarchar(255)") << "a bcrypt hash";
  EXPECT_EQ(tables.at("Users").at("OldPassword"), "nvarchar(max)") << "every earlier hash";
}

TEST(SqlServerSchemaTest, EveryTextParameterIsLongEnoughThatNothingIsCut) {
  int parameters = 0;
  for (const auto& [name, procedure] : ParseProcedures(Schema())) {
    for (const auto& [parameter, declared] : procedure.parameters) {
      if (declared.type.find("char") == std::string::npos) continue;
      ++parameters;
      EXPECT_EQ(declared.type, "nvarchar(4000)") << name << " @" << parameter;
    }
  }
  EXPECT_EQ(parameters, 14);  // every text parameter of the nine procedures
}

// A user name of blanks is not the empty one: T-SQL's "=" ignores trailing blanks, its length
// does not.
TEST(SqlServerSchemaTest, GetUsersTellsAnEmptyUserNameFromBlanks) {
  const std::string body = ParseProcedures(Schema()).at("GetUsers").body;
  EXPECT_NE(body.find("DATALENGTH(@Username) = 0 OR Username = @Username"), std::string::npos);
  EXPECT_EQ(body.find("@Username = N''"), std::string::npos);
}

TEST(SqlServerSchemaTest, TheDatabaseComparesWithoutCaseAndStoresUnicode) {
  const std::string schema = Schema();
  EXPECT_NE(schema.find("CREATE DATABASE [$(DB_NAME)] COLLATE Latin1_General_100_CI_AS_SC_UTF8;"),
            std::string::npos);
  // An existing database without a case-insensitive UTF-8 collation stops the script.
  EXPECT_NE(schema.find(":on error exit"), std::string::npos);
  const std::regex refusal(
      R"(IF @collation NOT LIKE N'%\[_\]UTF8' OR @collation NOT LIKE N'%\[_\]CI\[_\]%'\s+)"
      R"(RAISERROR\(N'[^']+', 16, 1, @collation\);)");
  EXPECT_TRUE(std::regex_search(schema, refusal));
  EXPECT_NE(schema.find("USE [$(DB_NAME)];"), std::string::npos);
  // Text columns are Unicode, never code-page text.
  EXPECT_FALSE(std::regex_search(schema, std::regex(R"(\bvarchar\(|\bchar\()", std::regex::icase)));
}

// Run again on a table that holds an address twice, the script fails on the unique index before
// it drops the plain one, so the table keeps an index on Email.
TEST(SqlServerSchemaTest, TheUniqueEmailIndexIsMadeBeforeTheOldOneGoes) {
  const std::string schema = Schema();
  const auto created = schema.find("CREATE UNIQUE INDEX UX_Users_Email ON dbo.Users (Email);");
  const auto dropped = schema.find("DROP INDEX IX_Users_Email ON dbo.Users;");
  ASSERT_NE(created, std::string::npos);
  ASSERT_NE(dropped, std::string::npos);
  EXPECT_LT(created, dropped);
  EXPECT_NE(schema.substr(created, dropped - created).find("\nGO\n"), std::string::npos)
      << "a batch of its own, so that the failure stops the script before the drop";
}

}  // namespace
}  // namespace tovarel
