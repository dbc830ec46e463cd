#pragma once

#include <array>
#include <string>

#include "base/error.hpp"
#include "database/db_value.hpp"
#include "models/user.hpp"

namespace tovarel {

// The columns of a GetUsers row, in order, as the procedure labels them. Only DateModified and
// OldPassword may be NULL.
inline constexpr std::array<const char*, 11> kUserColumns = {
    "Id",     "DateCreated", "DateModified", "Username", "Password", "OldPassword",
    "Status", "Role",        "FirstName",    "LastName", "Email"};
// The columns of a GetLoginLogs row, in order; none may be NULL.
inline constexpr std::array<const char*, 5> kLoginLogColumns = {"LoginDate", "LoginAs", "FullName",
                                                                "Email", "IpAddress"};

Result<User> ReadUserRow(const DbRow& row);
Result<LoginLog> ReadLoginLogRow(const DbRow& row);

// The account for a log line: every field in order except the two password fields.
std::string UserLogText(const User& user);

}  // namespace tovarel
