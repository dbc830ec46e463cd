/*
 * Forwards user operations to the shared UserRepository, stepping in at a few points. The lookups
 * replace the store's error, AddUser looks the name up after a failed insert to classify the
 * failure, and LoginLog checks the address before the store sees it.
 */
#include "services/user_service.hpp"

#include "base/logger.hpp"
#include "base/utf8.hpp"
#include "services/input_limits.hpp"

namespace tovarel {

std::shared_ptr<UserService> NewUserService(std::shared_ptr<UserRepository> repo) {
  return std::make_shared<UserService>(std::move(repo));
}

Result<std::vector<User>> UserService::GetAll() {
  auto users = Repo->GetAll();
  // Any store error, a failed query included, becomes this one text; a successful but empty list
  // is returned as it is.
  if (!users) return Error(kNoUserAccountFound);
  return users;
}

Result<User> UserService::FindByID(const Uuid& id) {
  auto user = Repo->FindByID(id);
  if (!user) return Error(kNoUserAccountFound);
  return user;
}

Status UserService::AddUser(const User& user) {
  // The insert runs first and the lookup only after a failure, so two requests adding the same
  // name at once are settled by the store and not by an earlier check.
  Status added = Repo->AddUser(user);
  // The user name of every account is unique, and an account keeps its old address as its user
  // name when its address changes: such an address passes the validator's check and clashes here.
  if (!added && Repo->FindByUsername(user.Username)) {
    // Keeps the store's message and changes only the kind.
    return Error(added.error().message(), Error::Kind::kConflict);
  }
  return added;
}

Status UserService::UpdateUser(const User& user) { return Repo->UpdateUser(user); }

Status UserService::DeleteUser(const Uuid& id) { return Repo->DeleteUser(id); }

Status UserService::UpdateUserStatus(const Uuid& id, const std::string& status) {
  return Repo->UpdateUserStatus(id, status);
}

Status UserService::ResetPassword(const Uuid& id, const std::string& newPassword,
                                  const std::string& oldPassword) {
  return Repo->ResetPassword(id, newPassword, oldPassword);
}

Result<std::vector<LoginLog>> UserService::GetLoginLogs(const Uuid& userID) {
  return Repo->GetLoginLogs(userID);
}

Status UserService::LoginLog(const Uuid& userID, const std::string& loginAs,
                             const std::string& ipAddress) {
  // 64 characters pass and 65 give the error. Both branches end in one Status, so the log call
  // below covers a refusal and a store failure alike.
  Status logged = CodePointCount(ipAddress) > kMaxIpAddressChars
                      ? Status(Error("the client address is longer than " +
                                     std::to_string(kMaxIpAddressChars) + " characters"))
                      : Repo->LoginLog(userID, loginAs, ipAddress);
  if (!logged) Log("Failed to log login activity: ", logged.error().message());
  return logged;
}

}  // namespace tovarel
