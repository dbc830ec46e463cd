// The write side of user administration: add, update, delete and invite.
#include <algorithm>
#include <mutex>
#include <utility>

#include "base/logger.hpp"
#include "controllers/replies.hpp"
#include "controllers/user_controller.hpp"
#include "crypto/passwords.hpp"
#include "http/form.hpp"
#include "http/handler.hpp"
#include "http/json_response.hpp"
#include "http/plain_error.hpp"
#include "models/user_json.hpp"
#include "validators/validation_messages.hpp"
#include "web/store_unavailable.hpp"

namespace tovarel {
namespace {

constexpr std::string_view kLastSuperAdminDemoted =
    "The last active super administrator cannot be given another role";
constexpr std::string_view kLastSuperAdminDeleted =
    "The last active super administrator cannot be deleted";

// The reply of the create and invite actions when the activation e-mail was not sent.
void ActivationNotSent(http::ResponseWriter& w) {
  http::JsonResponse(w, 400, FailText("Failed to send account activation email"));
}

// In place of the e-mail step when every mail thread is busy and the queue is full: the account
// stays as it is, and the reply says that the e-mail was not sent.
void MailLaneFull(http::ResponseWriter& w, http::Request&) {
  Log("Account activation email not sent: the mail lane is full");
  ActivationNotSent(w);
}

std::string UpdateLogText(const tovarel::UpdateUser& update) {
  return "{Id:" + update.Id.ToString() + " Email:" + update.Email + " Role:" + update.Role +
         " FirstName:" + update.FirstName + " LastName:" + update.LastName + "}";
}

}  // namespace

http::Next UserController::AddNewUser(http::ResponseWriter& w, http::Request& r) const {
  if (http::IsGetOrHead(r)) {
    RenderStaffPage(w, r, "user/add.html", "Add New User");
    return http::Done();
  }
  // The password is hashed with bcrypt, on the CPU lane; CreateUser hands on to the mail lane.
  return http::RunOn(http::Lane::kCpu, [this](http::ResponseWriter& w, http::Request& r) {
    return CreateUser(w, r);
  });
}

http::Next UserController::CreateUser(http::ResponseWriter& w, http::Request& r) const {
  auto decoded = UserFromJson(r.body);
  if (!decoded) {
    http::JsonResponse(w, 400, FailList({"Invalid JSON"}));
    return http::Done();
  }
  User user = std::move(decoded.value());
  if (const auto failures = parts_.validate->Validate(user); !failures.empty()) {
    http::JsonResponse(w, 400, FailList(CreateMessages(failures)));
    return http::Done();
  }
  auto hash = HashPassword(user.Password);
  if (!hash) {
    http::JsonResponse(w, 400, FailText("Failed to hash password"));
    return http::Done();
  }
  user.Status = "Draft";
  user.Username = user.Email;
  user.Password = std::move(hash.value());
  user.Id = Uuid::NewRandom();
  if (Status stored = parts_.service->AddUser(user); !stored) {
    if (stored.error().kind() == Error::Kind::kConflict) {
      // Answered as the validator answers an address that is taken.
      http::JsonResponse(w, 400, FailList(CreateMessages({{"Email", "unique_email_create", ""}})));
    } else {
      http::PlainError(w, stored.error().message(), 500);
    }
    return http::Done();
  }
  // The account is stored: its e-mail step runs whatever happens to the client.
  return http::RunCommitted(
      http::Lane::kMail,
      [this, user = std::move(user)](http::ResponseWriter& w, http::Request&) {
        SendActivation(w, user);
      },
      MailLaneFull);
}

// The create action's e-mail step: the relay follows APP_DEBUG; the account stays stored
// whatever happens here.
void UserController::SendActivation(http::ResponseWriter& w, const User& user) const {
  auto config = parts_.settings->Load();
  if (!config) {
    Log("Error loading .env file:", config.error().message());
    http::JsonResponse(w, 400, FailText("Failed to load environment variables"));
    return;
  }
  Status sent;
  if (config->AppDebug) {
    sent = SendConfirmationEmail(*parts_.settings, user, MailOptions());
    Log("Send confirmation email result:", sent ? "<nil>" : sent.error().message());
  } else {
    sent = MJSendConfirmationEmail(*parts_.settings, user, MailOptions());
    Log("Send Mailjet activate account email result:", sent ? "<nil>" : sent.error().message());
  }
  if (!sent) {
    ActivationNotSent(w);
    return;
  }
  http::JsonResponse(w, 200, Success());
}

http::Next UserController::UpdateUser(http::ResponseWriter&, http::Request&) const {
  return http::RunOn(http::Lane::kBlocking, [this](http::ResponseWriter& w, http::Request& r) {
    if (!http::IsGetOrHead(r)) {
      SaveUser(w, r);
      return;
    }
    std::optional<User> user;
    if (const auto id = Uuid::Parse(QueryValue(r, "id"))) {
      if (auto found = parts_.service->FindByID(*id)) user = std::move(found.value());
    }
    RenderStaffPage(w, r, "user/update.html", "Update User", std::move(user));
  });
}

void UserController::EndSessionsAfterChange(const std::string& user_id,
                                            std::string_view change) const {
  // With a shared store the sessions already ended before the change; this catches a sign-in
  // that came in between, and a failure here leaves at most such a session.
  if (auto ended = parts_.sessions->DeleteUserSessions(user_id); !ended) {
    Log("Sessions not ended after the account's", std::string(change) + ":",
        ended.error().message());
  }
}

void UserController::SaveUser(http::ResponseWriter& w, http::Request& r) const {
  const auto id = Uuid::Parse(http::FormValue(r, "Id"));
  if (!id) {
    http::PlainError(w, "Invalid user ID", 400);
    return;
  }
  auto found = parts_.service->FindByID(*id);
  if (!found) {
    http::PlainError(w, "User not found", 404);
    return;
  }
  User user = std::move(found.value());
  const tovarel::UpdateUser update{*id, http::FormValue(r, "email"), http::FormValue(r, "role"),
                                   http::FormValue(r, "firstname"), http::FormValue(r, "lastname")};
  Log("Update user model:", UpdateLogText(update));
  if (const auto failures = parts_.validate->Validate(update); !failures.empty()) {
    RenderStaffPage(w, r, "user/update.html", "Update User", std::move(user),
                    UpdateMessages(failures));
    return;
  }
  const bool role_changed = user.Role != update.Role;
  // From the count of the super administrators to the write, no other such change runs.
  std::unique_lock lock(super_admin_changes_, std::defer_lock);
  if (role_changed) {
    lock.lock();
    auto last = IsLastActiveSuperAdmin(user);
    if (!last) {
      http::PlainError(w, last.error().message(), 500);
      return;
    }
    if (*last) {
      RenderStaffPage(w, r, "user/update.html", "Update User", std::move(user),
                      {std::string(kLastSuperAdminDemoted)});
      return;
    }
  }
  // A shared store that cannot end the account's sessions stops the change before it is made, so
  // that a retry makes it whole; the sessions end again after the write for sign-ins in between.
  if (role_changed && parts_.sessions->remote() &&
      !parts_.sessions->DeleteUserSessions(user.Id.ToString())) {
    AnswerStoreUnavailable(w);
    return;
  }
  user.FirstName = update.FirstName;
  user.LastName = update.LastName;
  user.Email = update.Email;
  user.Role = update.Role;
  if (Status saved = parts_.service->UpdateUser(user); !saved) {
    http::PlainError(w, saved.error().message(), 500);
    return;
  }
  // Sessions carry the role of their sign-in: the account signs in again with the new one.
  if (role_changed) EndSessionsAfterChange(user.Id.ToString(), "role change");
  http::Redirect(w, base_path() + "/admin/manage-user");
}

http::Next UserController::DeleteUser(http::ResponseWriter& w, http::Request& r) const {
  // GET and HEAD pass the CSRF guard without a token: the address has no page for them.
  if (http::IsGetOrHead(r)) {
    http::MethodNotAllowed(w, "POST");
    return http::Done();
  }
  return http::RunOn(http::Lane::kBlocking, [this](http::ResponseWriter& w, http::Request& r) {
    auto decoded = UserFromJson(r.body);
    if (!decoded) {
      http::PlainError(w, decoded.error().message(), 500);
      return;
    }
    const Uuid id = decoded->Id;
    const std::lock_guard lock(super_admin_changes_);
    if (auto user = parts_.service->FindByID(id)) {
      auto last = IsLastActiveSuperAdmin(*user);
      if (!last) {
        http::PlainError(w, last.error().message(), 500);
        return;
      }
      if (*last) {
        http::PlainError(w, kLastSuperAdminDeleted, 409);
        return;
      }
    }
    if (parts_.sessions->remote() && !parts_.sessions->DeleteUserSessions(id.ToString())) {
      AnswerStoreUnavailable(w);
      return;
    }
    if (Status deleted = parts_.service->DeleteUser(id); !deleted) {
      http::PlainError(w, deleted.error().message(), 500);
      return;
    }
    EndSessionsAfterChange(id.ToString(), "deletion");
    http::JsonResponse(w, 200, Success("good"));
  });
}

http::Next UserController::InviteUser(http::ResponseWriter& w, http::Request& r) const {
  if (http::IsGetOrHead(r)) {
    http::MethodNotAllowed(w, "POST");
    return http::Done();
  }
  // The account is read on the database lane, and the e-mail sent on the mail lane.
  return http::RunOn(http::Lane::kBlocking, [this](http::ResponseWriter& w, http::Request& r) {
    auto decoded = UserFromJson(r.body);
    if (!decoded) {
      http::JsonResponse(w, 400, FailText(decoded.error().message()));
      return http::Done();
    }
    Log("Inviting user ID:", decoded->Id.ToString());
    auto user = parts_.service->FindByID(decoded->Id);
    if (!user) {
      http::JsonResponse(w, 400, FailText(kNoUserAccountFound));
      return http::Done();
    }
    return http::RunCommitted(
        http::Lane::kMail,
        [this, user = std::move(user.value())](http::ResponseWriter& w, http::Request&) {
          SendInvitation(w, user);
        },
        MailLaneFull);
  });
}

// True when the account is an active super administrator and no other account is one: without
// it, nobody could manage the accounts any more.
Result<bool> UserController::IsLastActiveSuperAdmin(const User& user) const {
  const auto active_super_admin = [](const User& account) {
    return account.Role == "SA" && account.Status == "Active";
  };
  if (!active_super_admin(user)) return false;
  auto users = parts_.service->GetAll();
  if (!users) return users.error();
  return std::none_of(users->begin(), users->end(), [&](const User& other) {
    return other.Id != user.Id && active_super_admin(other);
  });
}

// The invite action's e-mail step: always the main relay.
void UserController::SendInvitation(http::ResponseWriter& w, const User& user) const {
  if (Status sent = SendConfirmationEmail(*parts_.settings, user, MailOptions()); !sent) {
    ActivationNotSent(w);
    return;
  }
  http::JsonResponse(w, 200, Success("good"));
}

}  // namespace tovarel
