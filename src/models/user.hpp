#pragma once

#include <optional>
#include <string>

#include "base/timestamp.hpp"
#include "base/uuid.hpp"

namespace tovarel {

// One account.
struct User {
  Uuid Id;
  Timestamp DateCreated;
  std::optional<Timestamp> DateModified;
  std::string Username;
  std::string Password;  // bcrypt hash, except on input to the create action
  std::optional<std::string> OldPassword;
  std::string Role;
  std::string FirstName;
  std::string LastName;
  std::string Email;
  std::string Status;
};

// An administrator's change to an account.
struct UpdateUser {
  Uuid Id;
  std::string Email;
  std::string Role;
  std::string FirstName;
  std::string LastName;
};

// One entry of an account's sign-in history.
struct LoginLog {
  Timestamp LoginDate;
  std::string LoginAs;
  std::string FullName;
  std::string Email;
  std::string IpAddress;
};

}  // namespace tovarel
