#pragma once

#include <string>
#include <vector>

namespace tovarel {

// One statement: its text, with each parameter written as ":Name", and the names of its
// parameters in the order the operation sends them.
struct SqlStatement {
  std::string text;
  std::vector<std::string> params;
};

// The statements of the stores in one database's own SQL. Both dialects take the same parameters
// and give the same columns in the same order.
struct Dialect {
  std::string name;

  // The user store (procedures GetUsers, AddUser, UpdateUser, DeleteUser, AddLoginLog,
  // GetLoginLogs, and two plain updates of Users).
  SqlStatement FindByUsername;
  SqlStatement AddUser;
  SqlStatement DeleteUser;
  SqlStatement FindByID;
  SqlStatement GetAll;
  SqlStatement UpdateUser;
  SqlStatement UpdateUserStatus;
  SqlStatement ResetPassword;
  SqlStatement LoginLog;
  SqlStatement GetLoginLogs;

  // The validator's e-mail uniqueness checks: one row holding 1 when the address is taken, 0 when
  // it is free. EmailExists looks at every account (:p1 the address); EmailExistsForOther at every
  // account but one (:p1 the address, :p2 the account's id).
  SqlStatement EmailExists;
  SqlStatement EmailExistsForOther;

  // The pay history store (procedures GetPayHistories, AddPayHistory, DeletePayHistories).
  SqlStatement GetPayHistories;
  SqlStatement AddPayHistory;
  SqlStatement DeletePayHistories;

  // A statement that only proves the server answers.
  SqlStatement Ping;
};

// Microsoft SQL Server: the stored procedures of database/sqlserver/schema.sql.
const Dialect& SqlServerDialect();
// SQLite: plain statements on the tables of database/sqlite/schema.sql.
const Dialect& SqliteDialect();

// The ":Name" placeholders of a statement text in order of appearance, found as SOCI's ODBC
// backend finds them when it turns each into a "?": outside '...' and outside #...# (a date
// literal to Access), a ":" starts a name of letters, digits and "_" (possibly empty), and the
// character that ends the name is taken as plain text whatever it is. The backend binds a value to
// the first "?" of its name only, so a statement must name each parameter once.
std::vector<std::string> PlaceholderNames(const std::string& text);

}  // namespace tovarel
