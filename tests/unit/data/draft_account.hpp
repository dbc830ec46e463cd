#pragma once

#include <string>

#include "models/user.hpp"

namespace tovarel::testing_support {

// An account as the create action stores it: a new id, the state "Draft", the given address.
inline User DraftAccount(const std::string& email) {
  User user;
  user.Id = Uuid::NewRandom();
  user.Password = "$2b$10$hash";
  user.Role = "User";
  user.FirstName = "F";
  user.LastName = "L";
  user.Email = email;
  user.Status = "Draft";
  return user;
}

}  // namespace tovarel::testing_support
