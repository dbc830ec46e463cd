/*
 * Turns database rows into User and LoginLog values, reading cells by position, and formats an
 * account for the log. Each reader fills its record first and checks the RowReader once at the
 * end.
 */
#include "repositories/user_rows.hpp"

#include "database/row_reader.hpp"

namespace tovarel {

Result<User> ReadUserRow(const DbRow& row) {
  // The indexes below are positions in kUserColumns, so reordering that list means renumbering
  // here.
  RowReader in(row, kUserColumns);
  User user;
  user.Id = in.Id(0);
  user.DateCreated = in.Time(1);
  user.DateModified = in.OptionalTime(2);
  user.Username = in.Text(3);
  user.Password = in.Text(4);
  user.OldPassword = in.OptionalText(5);
  user.Status = in.Text(6);
  user.Role = in.Text(7);
  user.FirstName = in.Text(8);
  user.LastName = in.Text(9);
  user.Email = in.Text(10);
  // The one check for all the reads above; on an error the partly filled record is dropped.
  if (auto read = in.Finish(); !read) return read.error();
  return user;
}

Result<LoginLog> ReadLoginLogRow(const DbRow& row) {
  RowReader in(row, kLoginLogColumns);
  LoginLog log;
  log.LoginDate = in.Time(0);
  log.LoginAs = in.Text(1);
  log.FullName = in.Text(2);
  log.Email = in.Text(3);
  log.IpAddress = in.Text(4);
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
