#include "models/user_json.hpp"

namespace tovarel {

boost::json::object UserJson(const User& user) {
  boost::json::object modified;
  modified["Time"] = (user.DateModified ? *user.DateModified : Timestamp::Zero()).ToRFC3339();
  modified["Valid"] = user.DateModified.has_value();

  boost::json::object object;
  object["id"] = user.Id.ToString();
  object["date_created"] = user.DateCreated.ToRFC3339();
  object["date_modified"] = std::move(modified);
  object["username"] = user.Username;
  object["role"] = user.Role;
  object["firstname"] = user.FirstName;
  object["lastname"] = user.LastName;
  object["email"] = user.Email;
  object["status"] = user.Status;
  return object;
}

boost::json::object LoginLogJson(const LoginLog& log) {
  boost::json::object object;
  object["login_date"] = log.LoginDate.ToRFC3339();
  object["login_as"] = log.LoginAs;
  object["full_name"] = log.FullName;
  object["email"] = log.Email;
  object["ip_address"] = log.IpAddress;
  return object;
}

}  // namespace tovarel
