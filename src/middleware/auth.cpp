/*
 * Wraps a handler so that it runs only for a request with a session, and on the reserved admin
 * paths only for a super admin. Each refusal answers the request and ends it there; otherwise the
 * session is put into the request context before the handler is called.
 */
#include "middleware/auth.hpp"

#include <boost/json.hpp>
#include <string_view>

#include "http/json_response.hpp"
#include "http/plain_error.hpp"
#include "web/context_keys.hpp"
#include "web/current_session.hpp"
#include "web/is_ajax.hpp"
#include "web/store_unavailable.hpp"

namespace tovarel {
namespace {

constexpr std::string_view kForbidden = "Forbidden: Admins only";

bool ReservedForSuperAdmin(std::string_view path, const std::string& base_path) {
  // The update path matches anywhere in the path, so one with an id after it counts too; the
  // others must match in full.
  return path == base_path + "/admin/add-user" ||
         path.find("/admin/update-user") != std::string_view::npos ||
         path == base_path + "/admin/manage-user" || path == base_path + "/admin/get-all-user" ||
         path == base_path + "/admin/delete-user" || path == base_path + "/admin/invite-user";
}

void RefuseWithoutSession(http::ResponseWriter& w, const http::Request& request,
                          const std::string& base_path) {
  // Tested first, so that a script gets a plain 401 instead of a redirect to a sign-in page.
  if (IsAjax(request)) {
    http::PlainError(w, "Unauthorized", 401);
  } else if (request.path.find("/admin") != std::string::npos) {
    http::Redirect(w, base_path + "/auth/admin-login");
  } else {
    http::Redirect(w, base_path + "/auth/login");
  }
}

void RefuseRole(http::ResponseWriter& w, const http::Request& request) {
  if (IsAjax(request)) {
    http::JsonResponse(w, 403, boost::json::object{{"message", kForbidden}});
  } else {
    http::PlainError(w, kForbidden, 403);
  }
}

}  // namespace

http::Middleware Auth(std::shared_ptr<const SessionStore> store, std::string base_path) {
  return [store = std::move(store), base_path = std::move(base_path)](http::Handler next) {
    // Looks the session up and decides; on a lane when the store is remote, so that no I/O
    // thread waits for it, and then the handler runs on that lane too.
    auto guarded = [store, base_path, next = std::move(next)](
                       http::ResponseWriter& w, http::Request& request) -> http::Next {
      // There are two levels to check: an outer failure means the store could not answer, an empty
      // inner value that there is no session. Keeping them apart stops a store failure from
      // looking like a sign-out.
      auto session = CurrentSession(request, *store);
      if (!session) {
        AnswerStoreUnavailable(w);
        return http::Done();
      }
      if (!*session) {
        RefuseWithoutSession(w, request, base_path);
        return http::Done();
      }
      if (!(*session)->IsSuperAdmin() && ReservedForSuperAdmin(request.path, base_path)) {
        RefuseRole(w, request);
        return http::Done();
      }
      // The session is moved out here, so the role check above must come first.
      request.context.Set(kUserKey, std::move(**session));
      return next(w, request);
    };
    if (!store->remote()) return http::Handler(std::move(guarded));
    return http::Handler(
        [guarded = http::Handler(std::move(guarded))](http::ResponseWriter&, http::Request&) {
          return http::RunOn(http::Lane::kBlocking, guarded);
        });
  };
}

}  // namespace tovarel
