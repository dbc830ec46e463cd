/*
 * Serves the user administration pages and the JSON lists behind them. The list pages carry no
 * entries themselves: GetAllUsers and GetLoginLogs deliver those in separate requests on the
 * blocking lane, while the pages are rendered directly. RenderStaffPage gathers the session, the
 * layout choice and the page token for a view. It and the login log check read the session from
 * the request context under kUserKey, so it has to be placed there before these handlers run.
 */
#include "controllers/user_controller.hpp"

#include <boost/json.hpp>
#include <utility>

#include "controllers/replies.hpp"
#include "http/form.hpp"
#include "http/json_response.hpp"
#include "http/plain_error.hpp"
#include "models/user_json.hpp"
#include "web/context_keys.hpp"
#include "web/csrf_cookie.hpp"

namespace tovarel {
namespace {

// {"data": [...]} with each item in its JSON form, or {"data": null} for an empty list.
template <class Item, class ToJson>
boost::json::object DataList(const std::vector<Item>& items, ToJson to_json) {
  boost::json::object reply;
  if (items.empty()) {
    reply["data"] = nullptr;
    return reply;
  }
  boost::json::array data;
  data.reserve(items.size());
  for (const Item& item : items) data.push_back(to_json(item));
  reply["data"] = std::move(data);
  return reply;
}

// Whether the session may read the login log of the account `id`: a super administrator may
// read every account's log, anyone else only their own.
bool MayReadLoginLog(const Session* session, const Uuid& id) {
  if (session == nullptr) return false;
  if (session->IsSuperAdmin()) return true;
  // A session whose user id does not parse matches no account and is refused. The comparison is
  // between parsed ids, not their text.
  const auto own = Uuid::Parse(session->UserId);
  return own && *own == id;
}

}  // namespace

// The pointers are not checked here, and the handlers dereference them without a test, so the
// caller must fill in those they use.
UserController::UserController(UserControllerParts parts) : parts_(std::move(parts)) {}

void UserController::RenderStaffPage(http::ResponseWriter& w, const http::Request& r,
                                     std::string_view view, std::string title,
                                     std::optional<User> user,
                                     std::vector<std::string> errors) const {
  ViewData data;
  data.Title = std::move(title);
  data.Data = std::move(user);
  data.Errors = std::move(errors);
  // This value stands only when the context holds no session; otherwise the role decides below.
  // Role "User" gives false and so the public layout, "SA" gives true and the staff layout.
  data.IsAdmin = true;
  if (const Session* session = r.context.Get<Session>(kUserKey)) {
    data.UserSession = *session;
    // A customer reads their own login log among the customer pages; of the staff, only a super
    // administrator is offered the user pages.
    data.IsAdmin = session->Role != "User";
    data.CanManageUsers = session->IsSuperAdmin();
  }
  // Has to come before Render, which sends the headers: anything this call sets on the response
  // would be too late afterwards.
  data.CSRF = PageCSRFToken(w, r, parts_.renderer->base_path());
  parts_.renderer->Render(w, view, std::move(data));
}

void UserController::ListUsers(http::ResponseWriter& w, http::Request& r) const {
  RenderStaffPage(w, r, "user/list.html", "User List");
}

void UserController::LoginLogList(http::ResponseWriter& w, http::Request& r) const {
  RenderStaffPage(w, r, "user/login-log-list.html", "Login Logs List");
}

http::Next UserController::GetAllUsers(http::ResponseWriter&, http::Request&) const {
  return http::RunOn(http::Lane::kBlocking, [this](http::ResponseWriter& w, http::Request&) {
    auto users = parts_.service->GetAll();
    if (!users) {
      http::PlainError(w, users.error().message(), 500);
      return;
    }
    http::JsonResponse(w, 200, DataList(*users, UserJson));
  });
}

http::Next UserController::GetLoginLogs(http::ResponseWriter&, http::Request&) const {
  return http::RunOn(http::Lane::kBlocking, [this](http::ResponseWriter& w, http::Request& r) {
    // A query string that does not parse arrives here as empty text and ends in the same 400 as a
    // malformed id.
    const auto id = Uuid::Parse(QueryValue(r, "id"));
    if (!id) {
      http::JsonResponse(w, 400, FailList({"Invalid user ID"}));
      return;
    }
    // Decided before the service is asked, so a refused caller gets the same 403 whether or not
    // the account exists.
    if (!MayReadLoginLog(r.context.Get<Session>(kUserKey), *id)) {
      http::JsonResponse(w, 403, FailList({"Forbidden"}));
      return;
    }
    auto logs = parts_.service->GetLoginLogs(*id);
    if (!logs) {
      http::PlainError(w, logs.error().message(), 500);
      return;
    }
    http::JsonResponse(w, 200, DataList(*logs, LoginLogJson));
  });
}

// AuthRender uses the account layout whatever IsAdmin says, so this page needs neither session nor
// role.
void UserController::ResetSuccess(http::ResponseWriter& w, http::Request&) const {
  ViewData data;
  data.Title = "Password Reset Successfully";
  parts_.renderer->AuthRender(w, "verify/reset-success.html", std::move(data));
}

std::unique_ptr<UserController> NewUserController(UserControllerParts parts) {
  return std::make_unique<UserController>(std::move(parts));
}

}  // namespace tovarel
