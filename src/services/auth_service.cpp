#include "services/auth_service.hpp"

#include <utility>

#include "base/logger.hpp"
#include "crypto/passwords.hpp"
#include "repositories/user_rows.hpp"

namespace tovarel {

AuthService::AuthService(std::shared_ptr<UserRepository> repo) : Repo(std::move(repo)) {}

std::shared_ptr<AuthService> NewAuthService(std::shared_ptr<UserRepository> repo) {
  return std::make_shared<AuthService>(std::move(repo));
}

Result<User> AuthService::Login(const std::string& username, const std::string& password) {
  auto found = Repo->FindByUsername(username);
  Log("Attempting login for user:", found.ok() ? UserLogText(*found) : "<nil>");
  Log("Attempting login for user error:", found.ok() ? "<nil>" : found.error().message());
  // Every refusal costs one bcrypt comparison, so the time taken does not tell which user names
  // exist or which accounts are locked.
  if (!found.ok()) {
    SpendPasswordCheck(password);
    return Error(std::string(kInvalidUsernamePassword));
  }

  User& user = *found;
  if (user.Status == "Deleted" || user.Status == "Locked") {
    SpendPasswordCheck(password);
    return Error(std::string(kInvalidLoginCredentials));
  }
  if (!CheckPasswordHash(password, user.Password)) {
    return Error(std::string(kInvalidUsernamePassword));
  }
  return std::move(user);
}

}  // namespace tovarel
