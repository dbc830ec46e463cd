#pragma once

#include <boost/json/object.hpp>

#include "models/user.hpp"

namespace tovarel {

// An account as replies show it: "id", "date_created", "date_modified", "username", "role",
// "firstname", "lastname", "email", "status", in this order; never a password field.
// "date_modified" is {"Time": <RFC 3339>, "Valid": <flag>}, with the zero time when not Valid.
boost::json::object UserJson(const User& user);

// A login log entry: "login_date", "login_as", "full_name", "email", "ip_address".
boost::json::object LoginLogJson(const LoginLog& log);

}  // namespace tovarel
