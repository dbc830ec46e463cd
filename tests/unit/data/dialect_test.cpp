#include "database/dialect.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovarel {
namespace {

// The SQL Server text with each ":Name" placeholder written back as the server's "@Name".
std::string AsServerText(const std::string& text) {
  std::string out;
  bool quoted = false;
  for (char c : text) {
    if (c == '\'') quoted = !quoted;
    out += (!quoted && c == ':') ? '@' : c;
  }
  return out;
}

struct Reference {
  const char* operation;
  SqlStatement Dialect::*statement;
  const char* text;  // exactly as the server must receive it
  std::vector<std::string> params;
};

const Reference kReferences[] = {
    {"FindByUsername",
     &Dialect::FindByUsername,
     "EXEC GetUsers @Id = NULL, @Username = @Username",
     {"Username"}},
    {"AddUser",
     &Dialect::AddUser,
     "EXEC AddUser @Id = @Id, @FirstName = @FirstName, @LastName = @LastName, @Email = @Email, "
     "@Password = @Password, @Role = @Role, @Status = @Status",
     {"Id", "FirstName", "LastName", "Email", "Password", "Role", "Status"}},
    {"DeleteUser", &Dialect::DeleteUser, "EXEC DeleteUser @Id = @Id", {"Id"}},
    {"FindByID",
     &Dialect::FindByID,
     "Exec GetUsers @Id = @Id, @Username = @Username",
     {"Id", "Username"}},
    {"GetAll", &Dialect::GetAll, "EXEC GetUsers @Username = @Username", {"Username"}},
    {"UpdateUser",
     &Dialect::UpdateUser,
     "EXEC UpdateUser @Id = @Id, @FirstName = @FirstName, @LastName = @LastName, @Email = @Email, "
     "@Role = @Role",
     {"Id", "FirstName", "LastName", "Email", "Role"}},
    {"UpdateUserStatus",
     &Dialect::UpdateUserStatus,
     "Update Users SET Status = @Status WHERE Id = @Id",
     {"Status", "Id"}},
    {"ResetPassword",
     &Dialect::ResetPassword,
     "UPDATE Users SET Password = @NewPassword, OldPassword = @OldPassword, Status = 'Active' "
     "WHERE Id = @Id",
     {"NewPassword", "OldPassword", "Id"}},
    {"LoginLog",
     &Dialect::LoginLog,
     "EXEC AddLoginLog @UserID = @UserID, @LoginAs = @LoginAs, @IPAddress = @IPAddress",
     {"UserID", "LoginAs", "IPAddress"}},
    {"GetLoginLogs", &Dialect::GetLoginLogs, "EXEC GetLoginLogs @UserId = @UserID", {"UserID"}},
    {"EmailExists",
     &Dialect::EmailExists,
     "\nIF EXISTS (SELECT 1 FROM Users WHERE email = @p1)\n\tSELECT 1\nELSE\n\tSELECT 0\n",
     {"p1"}},
    {"EmailExistsForOther",
     &Dialect::EmailExistsForOther,
     "IF EXISTS (SELECT 1 FROM Users WHERE Email = @p1 AND Id != @p2)\n\t\t SELECT 1 ELSE SELECT 0",
     {"p1", "p2"}},
    {"GetPayHistories",
     &Dialect::GetPayHistories,
     "EXEC GetPayHistories @UserId = @UserId",
     {"UserId"}},
    {"AddPayHistory",
     &Dialect::AddPayHistory,
     "EXEC AddPayHistory @Id = @Id, @DateCreated = @DateCreated, @Amount = @Amount, "
     "@PayerMobile = @PayerMobile, @UserId = @UserId",
     {"Id", "DateCreated", "Amount", "PayerMobile", "UserId"}},
    {"DeletePayHistories",
     &Dialect::DeletePayHistories,
     "EXEC DeletePayHistories @UserId = @UserId",
     {"UserId"}},
};

TEST(DialectTest, SqlServerStatementsAreTheReferenceTexts) {
  for (const auto& ref : kReferences) {
    const SqlStatement& statement = SqlServerDialect().*ref.statement;
    EXPECT_EQ(AsServerText(statement.text), ref.text) << ref.operation;
    EXPECT_EQ(statement.params, ref.params) << ref.operation;
  }
}

TEST(DialectTest, SqliteTakesTheSameParameters) {
  for (const auto& ref : kReferences) {
    EXPECT_EQ((SqliteDialect().*ref.statement).params, ref.params) << ref.operation;
  }
}

// Every parameter appears exactly once in the text: ODBC binds a name to its first position only.
TEST(DialectTest, EachParameterAppearsOnceInTheText) {
  for (const Dialect* dialect : {&SqlServerDialect(), &SqliteDialect()}) {
    for (const auto& ref : kReferences) {
      const SqlStatement& statement = dialect->*ref.statement;
      auto names = PlaceholderNames(statement.text);
      auto params = statement.params;
      std::sort(names.begin(), names.end());
      std::sort(params.begin(), params.end());
      EXPECT_EQ(names, params) << dialect->name << " " << ref.operation << ": " << statement.text;
    }
  }
}

// The names are found by the rules of SOCI's ODBC backend, odd corners included.
TEST(DialectTest, PlaceholderNamesFollowSociOdbcRewrite) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"WHERE a = :A AND b=:B_2", {"A", "B_2"}},
      {"SELECT ':NotOne', strftime('%H:%M', 'now') WHERE a = :A", {"A"}},
      {"WHERE d = #1/1/2026 10:30# AND e = :E", {"E"}},  // an Access date literal
      {"SET a = :A", {"A"}},                             // a name ending the text
      {"x = :", {""}},                                   // an empty name still takes a "?"
      {":A:B", {"A"}},                                   // the ":" that ends a name is plain text
      {":A':B'", {"A", "B"}},                            // and so is a quote: ":B" is not quoted
      {":A#:B#", {"A", "B"}},                            // and a "#"
      {"x = @p1 -- :Commented", {"Commented"}},          // comments are not skipped
  };
  for (const Case& c : cases) EXPECT_EQ(PlaceholderNames(c.text), c.names) << c.text;
}

}  // namespace
}  // namespace tovarel
