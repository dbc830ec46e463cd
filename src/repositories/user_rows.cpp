#include "repositories/user_rows.hpp"

#include "database/row_reader.hpp"

namespace tovarel {

Result<User> ReadUserRow(const DbRow& row) {
  RowReader in(row, 11);
  User user;
  user.Id = in.Id(0, "Id");
  user.DateCreated = in.Time(1, "DateCreated");
  user.DateModified = in.OptionalTime(2, "DateModified");
  user.Username = in.Text(3, "Username");
  user.Password = in.Text(4, "Password");
  user.OldPassword = in.OptionalText(5, "OldPassword");
  user.Status = in.Text(6, "Status");
  user.Role = in.Text(7, "Role");
  user.FirstName = in.Text(8, "FirstName");
  user.LastName = in.Text(9, "LastName");
  user.Email = in.Text(10, "Email");
  if (auto read = in.Finish(); !read) return read.error();
  return user;
}

Result<LoginLog> ReadLoginLogRow(const DbRow& row) {
  RowReader in(row, 5);
  LoginLog log;
  log.LoginDate = in.Time(0, "LoginDate");
  log.LoginAs = in.Text(1, "LoginAs");
  log.FullName = in.Text(2, "FullName");
  log.Email = in.Text(3, "Email");
  log.IpAddress = in.Text(4, "IpAddress");
  if (auto read = in.Finish(); !read) return read.error();
  return log;
}

std::string UserLogText(const User& user) {
  return "{" + user.Id.ToString() + " " + user.DateCreated.ToRFC3339() + " " +
         (user.DateModified ? user.DateModified->ToRFC3339() : std::string("<nil>")) + " " +
         user.Username + " " + user.Role + " " + user.FirstName + " " + user.LastName + " " +
         user.Email + " " + user.Status + "}";
}

}  // namespace tovarel
