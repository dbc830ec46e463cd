#include "notifications/notify_endpoints.hpp"

#include <utility>

#include "http/plain_error.hpp"
#include "web/caller_access.hpp"
#include "web/current_session.hpp"
#include "web/store_unavailable.hpp"

namespace tovarel {
namespace {

void Sent(http::ResponseWriter& w) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(200);
  w.Write("sent");
}

}  // namespace

http::Handler NotifyAllHandler(std::shared_ptr<Hub> hub, std::shared_ptr<Settings> settings) {
  return [hub = std::move(hub), settings = std::move(settings)](http::ResponseWriter& w,
                                                                http::Request& r) {
    const std::string token = settings->LookupNow("NOTIFY_TOKEN").value_or("");
    if (!TokenOrLoopbackAllows(r, token)) {
      http::PlainError(w, "Unauthorized", 401);
      return;
    }
    const auto message = DecodeMessage(r.body);
    if (!message) {
      http::PlainError(w, "Invalid JSON", 400);
      return;
    }
    hub->Notify(message.value());
    Sent(w);
  };
}

http::Handler NotifyCallerHandler(std::shared_ptr<Hub> hub, std::shared_ptr<SessionStore> store,
                                  std::string base_path) {
  return [hub = std::move(hub), store = std::move(store), base_path = std::move(base_path)](
             http::ResponseWriter& w, http::Request& r) {
    if (r.method != "POST") {
      http::PlainError(w, "Method not allowed", 405);
      return;
    }
    const auto found = CurrentSession(r, *store);
    if (!found) {
      AnswerStoreUnavailable(w);
      return;
    }
    const auto& session = *found;
    if (!session) {
      http::Redirect(w, base_path + "/auth/admin-login");
      return;
    }
    const auto message = DecodeMessage(r.body);
    if (!message) {
      http::PlainError(w, "Invalid JSON", 400);
      return;
    }
    const auto user_id = Uuid::Parse(session->UserId);
    if (!user_id) {
      http::PlainError(w, "Internal Server Error", 500);
      return;
    }
    hub->SendToUser(*user_id, message.value());
    Sent(w);
  };
}

}  // namespace tovarel
