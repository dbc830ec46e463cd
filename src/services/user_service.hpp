#pragma once

#include <memory>
#include <string>
#include <vector>

#include "repositories/user_repository.hpp"

namespace tovarel {

// The user operations of the handlers. Most pass their store's result on unchanged; the two
// lookups answer every failure with "No user account found", and LoginLog refuses a client
// address longer than kMaxIpAddressChars and logs its failure.
class UserService {
 public:
  explicit UserService(std::shared_ptr<UserRepository> repo) : Repo(std::move(repo)) {}

  Result<std::vector<User>> GetAll();
  Result<User> FindByID(const Uuid& id);
  // A user name that another account holds fails with Error::Kind::kConflict.
  Status AddUser(const User& user);
  Status UpdateUser(const User& user);
  Status DeleteUser(const Uuid& id);
  Status UpdateUserStatus(const Uuid& id, const std::string& status);
  Status ResetPassword(const Uuid& id, const std::string& newPassword,
                       const std::string& oldPassword);
  Result<std::vector<tovarel::LoginLog>> GetLoginLogs(const Uuid& userID);
  Status LoginLog(const Uuid& userID, const std::string& loginAs, const std::string& ipAddress);

  std::shared_ptr<UserRepository> Repo;
};

std::shared_ptr<UserService> NewUserService(std::shared_ptr<UserRepository> repo);

inline constexpr const char* kNoUserAccountFound = "No user account found";

}  // namespace tovarel
