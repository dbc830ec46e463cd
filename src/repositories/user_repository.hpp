/*
 * An abstract store that UserService and AuthService call through a shared pointer and UserDBRepo
 * implements on a database. Failures come back in the returned Status or Result.
 */
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/uuid.hpp"
#include "models/user.hpp"

namespace tovarel {

// The user store: every read and write of accounts and login log entries.
class UserRepository {
 public:
  // Virtual, so that deleting an implementation through a base pointer runs its own destructor.
  virtual ~UserRepository() = default;

  virtual Status AddUser(const User& user) = 0;
  virtual Status DeleteUser(const Uuid& id) = 0;
  virtual Result<User> FindByID(const Uuid& id) = 0;
  virtual Result<User> FindByUsername(const std::string& username) = 0;
  virtual Result<std::vector<User>> GetAll() = 0;
  // The entry type needs its namespace here: within this class plain LoginLog names the method
  // below.
  virtual Result<std::vector<tovarel::LoginLog>> GetLoginLogs(const Uuid& userID) = 0;
  virtual Status LoginLog(const Uuid& userID, const std::string& loginAs,
                          const std::string& IPAddress) = 0;
  virtual Status ResetPassword(const Uuid& id, const std::string& newPassword,
                               const std::string& oldPassword) = 0;
  virtual Status UpdateUser(const User& user) = 0;
  virtual Status UpdateUserStatus(const Uuid& id, const std::string& status) = 0;
};

}  // namespace tovarel
