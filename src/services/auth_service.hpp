#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/user.hpp"
#include "repositories/user_repository.hpp"

namespace tovarel {

// The credential errors of AuthService::Login; they reach the log only, never the user.
inline constexpr std::string_view kInvalidUsernamePassword = "invalid username/password";
inline constexpr std::string_view kInvalidLoginCredentials = "invalid login credentials";

// The credential check behind sign-in.
class AuthService {
 public:
  explicit AuthService(std::shared_ptr<UserRepository> repo);

  // The account when the user name exists, the account is neither "Locked" nor "Deleted", and the
  // password matches its bcrypt hash. Blocks for the length of one bcrypt comparison.
  Result<User> Login(const std::string& username, const std::string& password);

 private:
  std::shared_ptr<UserRepository> Repo;
};

std::shared_ptr<AuthService> NewAuthService(std::shared_ptr<UserRepository> repo);

}  // namespace tovarel
