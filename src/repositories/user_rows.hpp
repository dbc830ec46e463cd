#pragma once

#include <string>

#include "base/error.hpp"
#include "database/db_value.hpp"
#include "models/user.hpp"

namespace tovarel {

// A GetUsers row: Id, DateCreated, DateModified, Username, Password, OldPassword, Status, Role,
// FirstName, LastName, Email. Only DateModified and OldPassword may be NULL.
Result<User> ReadUserRow(const DbRow& row);

// A GetLoginLogs row: LoginDate, LoginAs, FullName, Email, IpAddress; none may be NULL.
Result<LoginLog> ReadLoginLogRow(const DbRow& row);

// The account for a log line: every field in order except the two password fields.
std::string UserLogText(const User& user);

}  // namespace tovarel
