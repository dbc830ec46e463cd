/*
 * Runs the user and login-log statements of the database's dialect and turns their rows into User
 * and LoginLog values. Methods that change data return the Status of Execute unchanged. Methods
 * that read pass on a query error first and then convert rows with ReadUserRow or ReadLoginLogRow.
 * A finder reports an empty result as a kNoRows error, whereas a listing returns an empty vector.
 */
#include "repositories/user_db.hpp"

#include "base/logger.hpp"
#include "repositories/user_rows.hpp"

namespace tovarel {

std::shared_ptr<UserDBRepo> NewUserDBRepo(std::shared_ptr<Database> db) {
  return std::make_shared<UserDBRepo>(std::move(db));
}

Status UserDBRepo::AddUser(const User& user) {
  return DB->Execute(DB->dialect().AddUser, {{"Id", user.Id.ToString()},
                                             {"FirstName", user.FirstName},
                                             {"LastName", user.LastName},
                                             {"Email", user.Email},
                                             {"Password", user.Password},
                                             {"Role", user.Role},
                                             {"Status", user.Status}});
}

Status UserDBRepo::DeleteUser(const Uuid& id) {
  Log("Deleting user with ID:", id.ToString());
  return DB->Execute(DB->dialect().DeleteUser, {{"Id", id.ToString()}});
}

Result<User> UserDBRepo::FindByID(const Uuid& id) {
  Log("Finding user with ID:", id.ToString());
  auto rows =
      DB->Query(DB->dialect().FindByID, {{"Id", id.ToString()}, {"Username", std::string()}});
  if (!rows) return rows.error();
  // The kNoRows kind lets a caller tell a missing user from a database that failed. Unlike
  // FindByUsername, this uses the message kUserNotFoundMessage.
  if (rows->empty()) return Error(kUserNotFoundMessage, Error::Kind::kNoRows);
  return ReadUserRow(rows->front());
}

Result<User> UserDBRepo::FindByUsername(const std::string& username) {
  Log("Username:", username);
  auto rows = DB->Query(DB->dialect().FindByUsername, {{"Username", username}});
  // The order of the tests matters: rows may be used only once the query has succeeded, and
  // front() needs at least one row. The explicit Result<User> gives the branches one common type.
  Result<User> user = !rows           ? Result<User>(rows.error())
                      : rows->empty() ? Result<User>(Error(kNoRowsMessage, Error::Kind::kNoRows))
                                      : ReadUserRow(rows->front());
  // One place logs all three failures: the query, no such user, and a row that cannot be read.
  if (!user) {
    Log("Error finding user by username:", user.error().message());
    return user;
  }
  Log(UserLogText(*user));
  return user;
}

Result<std::vector<User>> UserDBRepo::GetAll() {
  auto rows = DB->Query(DB->dialect().GetAll, {{"Username", std::string()}});
  if (!rows) return rows.error();
  std::vector<User> users;
  users.reserve(rows->size());
  for (const auto& row : *rows) {
    auto user = ReadUserRow(row);
    // One unreadable row fails the whole listing, and the users read before it are dropped, so a
    // caller never takes a partial list for a full one.
    if (!user) return user.error();
    users.push_back(std::move(*user));
  }
  return users;
}

Result<std::vector<LoginLog>> UserDBRepo::GetLoginLogs(const Uuid& userID) {
  auto rows = DB->Query(DB->dialect().GetLoginLogs, {{"UserID", userID.ToString()}});
  if (!rows) return rows.error();
  // The namespace is needed here: inside the class, plain LoginLog means the method of that name.
  // The return type above stands before the class scope begins, so there it still means the
  // struct.
  std::vector<tovarel::LoginLog> logs;
  logs.reserve(rows->size());
  for (const auto& row : *rows) {
    auto log = ReadLoginLogRow(row);
    if (!log) return log.error();
    logs.push_back(std::move(*log));
  }
  return logs;
}

// Adds one entry to the log that GetLoginLogs reads, for the same user id.
Status UserDBRepo::LoginLog(const Uuid& userID, const std::string& loginAs,
                            const std::string& IPAddress) {
  return DB->Execute(
      DB->dialect().LoginLog,
      {{"UserID", userID.ToString()}, {"LoginAs", loginAs}, {"IPAddress", IPAddress}});
}

Status UserDBRepo::ResetPassword(const Uuid& id, const std::string& newPassword,
                                 const std::string& oldPassword) {
  // No comparison is made here: both passwords go to the statement, and the Status of running it
  // is all the caller learns.
  return DB->Execute(
      DB->dialect().ResetPassword,
      {{"NewPassword", newPassword}, {"OldPassword", oldPassword}, {"Id", id.ToString()}});
}

// Password and Status of user are not sent, so changes to them in the given User have no effect
// here; they have their own methods, ResetPassword and UpdateUserStatus.
Status UserDBRepo::UpdateUser(const User& user) {
  return DB->Execute(DB->dialect().UpdateUser, {{"Id", user.Id.ToString()},
                                                {"FirstName", user.FirstName},
                                                {"LastName", user.LastName},
                                                {"Email", user.Email},
                                                {"Role", user.Role}});
}

Status UserDBRepo::UpdateUserStatus(const Uuid& id, const std::string& status) {
  return DB->Execute(DB->dialect().UpdateUserStatus, {{"Status", status}, {"Id", id.ToString()}});
}

}  // namespace tovarel
