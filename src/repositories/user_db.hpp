#pragma once

#include <memory>

#include "database/database.hpp"
#include "repositories/user_repository.hpp"

namespace tovarel {

// The user store on the shared connection pool; one statement of the pool's dialect per
// operation.
class UserDBRepo : public UserRepository {
 public:
  explicit UserDBRepo(std::shared_ptr<Database> db) : DB(std::move(db)) {}

  Status AddUser(const User& user) override;
  Status DeleteUser(const Uuid& id) override;
  Result<User> FindByID(const Uuid& id) override;
  Result<User> FindByUsername(const std::string& username) override;
  Result<std::vector<User>> GetAll() override;
  Result<std::vector<tovarel::LoginLog>> GetLoginLogs(const Uuid& userID) override;
  Status LoginLog(const Uuid& userID, const std::string& loginAs,
                  const std::string& IPAddress) override;
  Status ResetPassword(const Uuid& id, const std::string& newPassword,
                       const std::string& oldPassword) override;
  Status UpdateUser(const User& user) override;
  Status UpdateUserStatus(const Uuid& id, const std::string& status) override;

  std::shared_ptr<Database> DB;
};

std::shared_ptr<UserDBRepo> NewUserDBRepo(std::shared_ptr<Database> db);

// The no-row error of FindByUsername (kind kNoRows).
inline constexpr const char* kNoRowsMessage = "no rows in result set";
// The no-row error of FindByID (kind kNoRows).
inline constexpr const char* kUserNotFoundMessage = "user not found";

}  // namespace tovarel
