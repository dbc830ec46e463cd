#pragma once

#include <boost/json/object.hpp>
#include <string_view>

#include "base/error.hpp"
#include "models/user.hpp"

namespace tovarel {

// An account as replies show it: "id", "date_created", "date_modified", "username", "role",
// "firstname", "lastname", "email", "status", in this order; never a password field.
// "date_modified" is {"Time": <RFC 3339>, "Valid": <flag>}, with the zero time when not Valid.
boost::json::object UserJson(const User& user);

// A login log entry: "login_date", "login_as", "full_name", "email", "ip_address".
boost::json::object LoginLogJson(const LoginLog& log);

// An account from a request body: the first JSON value of the body, an object whose keys match the
// JSON names above (and "password") without regard to letter case; unknown keys are ignored and a
// null leaves its field as it is. A value of the wrong type ("id" not a UUID text, a time that is
// not RFC 3339, a number for a text...), a body that is not one JSON value, or one that is neither
// an object nor null, fails with a text saying which.
Result<User> UserFromJson(std::string_view body);

}  // namespace tovarel
