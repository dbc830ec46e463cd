/*
 * Builds two sets of statements for the same operations, one mostly calling SQL Server procedures
 * and one in plain SQLite SQL, and finds the placeholders in a statement's text. Each set is built
 * on first use and then shared by reference. Text and parameter list must agree on the names, but
 * not on their order: UpdateUser sends Id first, while the SQLite text has it last.
 */
#include "database/dialect.hpp"

#include <cctype>

namespace tovarel {
namespace {

// Users.DateCreated and the other stamps written by SQLite itself: RFC 3339 in UTC.
#define TOVAREL_SQLITE_NOW "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"

// A DbRow carries no column names, so the order here is what its readers depend on. The columns
// need the alias u for Users.
constexpr const char* kUserColumns =
    "u.Id, u.DateCreated, u.DateModified, u.Username, u.Password, u.OldPassword, u.Status, "
    "u.Role, u.FirstName, u.LastName, u.Email";

// GetUsers: @Id NULL or an id, @Username empty or a name. `arguments` fills the one-row table p
// with exactly the parameters the operation sends, so each placeholder appears once. `match`
// names the one condition that is always sent, so that SQLite looks the account up by its index
// (an OR with a parameter hides the index and reads every account).
std::string SqliteGetUsers(const std::string& arguments, const std::string& match) {
  // Both arguments are pasted in as SQL text; the callers here pass literals, and values travel
  // through the placeholders. With "NULL, :Username" and the name ann, p is the row (NULL, 'ann'):
  // the Id condition passes for every account and the Username one keeps ann's.
  return std::string("WITH p(Id, Username) AS (SELECT ") + arguments + ") SELECT " + kUserColumns +
         " FROM Users u, p WHERE " + match +
         " AND (p.Id IS NULL OR u.Id = p.Id) AND (p.Username = '' OR u.Username = p.Username)"
         " ORDER BY u.rowid";
}

Dialect MakeSqlServer() {
  Dialect d;
  d.name = "sqlserver";
  d.FindByUsername = {"EXEC GetUsers @Id = NULL, @Username = :Username", {"Username"}};
  // Arguments are passed to the procedure by name, so their order need not follow its declaration.
  d.AddUser = {
      "EXEC AddUser @Id = :Id, @FirstName = :FirstName, @LastName = :LastName, @Email = :Email, "
      "@Password = :Password, @Role = :Role, @Status = :Status",
      {"Id", "FirstName", "LastName", "Email", "Password", "Role", "Status"}};
  d.DeleteUser = {"EXEC DeleteUser @Id = :Id", {"Id"}};
  d.FindByID = {"Exec GetUsers @Id = :Id, @Username = :Username", {"Id", "Username"}};
  // @Id is left out, which works only while the procedure declares a default for it.
  d.GetAll = {"EXEC GetUsers @Username = :Username", {"Username"}};
  d.UpdateUser = {
      "EXEC UpdateUser @Id = :Id, @FirstName = :FirstName, @LastName = :LastName, @Email = :Email, "
      "@Role = :Role",
      {"Id", "FirstName", "LastName", "Email", "Role"}};
  d.UpdateUserStatus = {"Update Users SET Status = :Status WHERE Id = :Id", {"Status", "Id"}};
  // OldPassword is a value the caller sends, not a copy of the column, and Status becomes 'Active'
  // whatever it was before.
  d.ResetPassword = {
      "UPDATE Users SET Password = :NewPassword, OldPassword = :OldPassword, Status = 'Active' "
      "WHERE Id = :Id",
      {"NewPassword", "OldPassword", "Id"}};
  d.LoginLog = {"EXEC AddLoginLog @UserID = :UserID, @LoginAs = :LoginAs, @IPAddress = :IPAddress",
                {"UserID", "LoginAs", "IPAddress"}};
  d.GetLoginLogs = {"EXEC GetLoginLogs @UserId = :UserID", {"UserID"}};
  // Either branch selects one integer, so there is a row to read whether or not the address is
  // taken.
  d.EmailExists = {
      "\nIF EXISTS (SELECT 1 FROM Users WHERE email = :p1)\n\tSELECT 1\nELSE\n\tSELECT 0\n",
      {"p1"}};
  // Leaving out the account :p2 lets it keep its own address: if no other account has it, the
  // answer is 0.
  d.EmailExistsForOther = {
      "IF EXISTS (SELECT 1 FROM Users WHERE Email = :p1 AND Id != :p2)\n\t\t SELECT 1 ELSE SELECT "
      "0",
      {"p1", "p2"}};
  d.GetPayHistories = {"EXEC GetPayHistories @UserId = :UserId", {"UserId"}};
  d.AddPayHistory = {
      "EXEC AddPayHistory @Id = :Id, @DateCreated = :DateCreated, @Amount = :Amount, "
      "@PayerMobile = :PayerMobile, @UserId = :UserId",
      {"Id", "DateCreated", "Amount", "PayerMobile", "UserId"}};
  d.DeletePayHistories = {"EXEC DeletePayHistories @UserId = :UserId", {"UserId"}};
  d.Ping = {"SELECT 1", {}};
  return d;
}

Dialect MakeSqlite() {
  Dialect d;
  d.name = "sqlite";
  // A name that is empty finds no account (the procedure's empty @Username means every account).
  d.FindByUsername = {SqliteGetUsers("NULL, :Username", "u.Username = p.Username"), {"Username"}};
  // The address fills both Username and Email, but a placeholder may appear only once, so the
  // values go through the one-row table p and Email is read from it twice.
  d.AddUser = {
      "WITH p(Id, FirstName, LastName, Email, Password, Role, Status) AS "
      "(SELECT :Id, :FirstName, :LastName, :Email, :Password, :Role, :Status) "
      "INSERT INTO Users (Id, DateCreated, Username, Password, Status, Role, FirstName, LastName, "
      "Email) SELECT Id, " TOVAREL_SQLITE_NOW
      ", Email, Password, Status, Role, FirstName, LastName, Email FROM p",
      {"Id", "FirstName", "LastName", "Email", "Password", "Role", "Status"}};
  d.DeleteUser = {"DELETE FROM Users WHERE Id = :Id", {"Id"}};
  // Matching on u.Id = p.Id means a NULL id finds nothing, since a comparison with NULL is not
  // true. A non-empty Username narrows the result further.
  d.FindByID = {SqliteGetUsers(":Id, :Username", "u.Id = p.Id"), {"Id", "Username"}};
  // The match "1" is true for every row, so an empty Username lists all accounts and a name lists
  // only that one.
  d.GetAll = {SqliteGetUsers("NULL, :Username", "1"), {"Username"}};
  d.UpdateUser = {
      "UPDATE Users SET FirstName = :FirstName, LastName = :LastName, Email = :Email, "
      "Role = :Role WHERE Id = :Id",
      {"Id", "FirstName", "LastName", "Email", "Role"}};
  d.UpdateUserStatus = {"UPDATE Users SET Status = :Status WHERE Id = :Id", {"Status", "Id"}};
  d.ResetPassword = {
      "UPDATE Users SET Password = :NewPassword, OldPassword = :OldPassword, Status = 'Active' "
      "WHERE Id = :Id",
      {"NewPassword", "OldPassword", "Id"}};
  // The stamp's format contains colons, as in %H:%M, but it stands inside quotes, where
  // PlaceholderNames looks for no names.
  d.LoginLog = {
      "INSERT INTO LoginLogs (UserId, LoginDate, LoginAs, IPAddress) "
      "VALUES (:UserID, " TOVAREL_SQLITE_NOW ", :LoginAs, :IPAddress)",
      {"UserID", "LoginAs", "IPAddress"}};
  // The trim drops the spare space when one name is empty: 'Ann' and '' give 'Ann'. If either is
  // NULL, || makes FullName NULL. The inner join returns no entries for a user no longer in Users.
  d.GetLoginLogs = {
      "SELECT l.LoginDate, l.LoginAs, trim(u.FirstName || ' ' || u.LastName) AS FullName, "
      "u.Email, l.IPAddress FROM LoginLogs l JOIN Users u ON u.Id = l.UserId "
      "WHERE l.UserId = :UserID ORDER BY l.rowid DESC",
      {"UserID"}};
  // EXISTS itself yields 1 or 0, so this too answers with one row in either case.
  d.EmailExists = {"SELECT EXISTS (SELECT 1 FROM Users WHERE Email = :p1)", {"p1"}};
  d.EmailExistsForOther = {"SELECT EXISTS (SELECT 1 FROM Users WHERE Email = :p1 AND Id != :p2)",
                           {"p1", "p2"}};
  d.GetPayHistories = {
      "SELECT h.Id, h.DateCreated, h.Amount, h.PayerMobile, u.Username, h.UserId "
      "FROM PayHistories h JOIN Users u ON u.Id = h.UserId WHERE h.UserId = :UserId "
      "ORDER BY h.rowid DESC",
      {"UserId"}};
  d.AddPayHistory = {
      "INSERT INTO PayHistories (Id, DateCreated, Amount, PayerMobile, UserId) "
      "VALUES (:Id, :DateCreated, :Amount, :PayerMobile, :UserId)",
      {"Id", "DateCreated", "Amount", "PayerMobile", "UserId"}};
  d.DeletePayHistories = {"DELETE FROM PayHistories WHERE UserId = :UserId", {"UserId"}};
  d.Ping = {"SELECT 1", {}};
  return d;
}

#undef TOVAREL_SQLITE_NOW

}  // namespace

const Dialect& SqlServerDialect() {
  // A local static is initialised once even when threads race to the first call, and it lives
  // until the process exits, so a Database can keep a reference to it.
  static const Dialect dialect = MakeSqlServer();
  return dialect;
}

const Dialect& SqliteDialect() {
  static const Dialect dialect = MakeSqlite();
  return dialect;
}

// Reads the text once, one character at a time, with a state that says what the character belongs
// to. "Id = :Id AND t = '12:30'" gives just "Id": the space ends the name, and the second colon is
// inside quotes.
std::vector<std::string> PlaceholderNames(const std::string& text) {
  enum class State { kText, kQuoted, kAccessDate, kName } state = State::kText;
  std::vector<std::string> names;
  std::string name;
  for (const char c : text) {
    switch (state) {
      case State::kText:
        if (c == '\'') state = State::kQuoted;
        if (c == '#') state = State::kAccessDate;
        if (c == ':') state = State::kName;
        break;
      // A doubled quote needs no case of its own: in 'it''s' the first closes the literal and the
      // second reopens it.
      case State::kQuoted:
        if (c == '\'') state = State::kText;
        break;
      case State::kAccessDate:
        if (c == '#') state = State::kText;
        break;
      case State::kName:
        // The cast is needed because isalnum is undefined for a negative char, which a non-ASCII
        // byte can be.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
          name += c;
        } else {  // the character after the name is plain text, even a quote, "#" or ":"
          // Since the ending character is used up here, ":a:b" gives only "a"; the second colon
          // starts no name.
          names.push_back(std::move(name));
          // A moved-from string has unspecified contents, so it is cleared before the next name.
          name.clear();
          state = State::kText;
        }
        break;
    }
  }
  // A name at the very end of the text, as in "WHERE Id = :Id", has no character after it to end
  // it and is added here.
  if (state == State::kName) names.push_back(std::move(name));
  return names;
}

}  // namespace tovarel
