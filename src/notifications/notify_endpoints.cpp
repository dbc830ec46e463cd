/*
 * Builds two HTTP handlers that turn a request body into a live notification, one for every page
 * and one for the caller's own. Both settle who is calling before they decode the body, and pass
 * only a decoded message to the Hub. Whatever the Hub returns goes through Answer, so success and
 * failure look the same from either. Work that may wait on a shared store is moved to the blocking
 * lane.
 */
#include "notifications/notify_endpoints.hpp"

#include <utility>

#include "http/plain_error.hpp"
#include "web/caller_access.hpp"
#include "web/current_session.hpp"
#include "web/store_unavailable.hpp"

namespace tovarel {
namespace {

// 200 "sent", or the answer of a shared store that could not take the message (nothing sent).
void Answer(http::ResponseWriter& w, const Status& sent) {
  if (!sent) {
    AnswerStoreUnavailable(w);
    return;
  }
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(200);
  w.Write("sent");
}

}  // namespace

http::Handler NotifyAllHandler(std::shared_ptr<Hub> hub, std::shared_ptr<Settings> settings) {
  return [hub = std::move(hub), settings = std::move(settings)](http::ResponseWriter& w,
                                                                http::Request& r) -> http::Next {
    const std::string token = settings->LookupNow("NOTIFY_TOKEN").value_or("");
    if (!TokenOrLoopbackAllows(r, token)) {
      http::PlainError(w, "Unauthorized", 401);
      return http::Done();
    }
    auto message = DecodeMessage(r.body);
    if (!message) {
      http::PlainError(w, "Invalid JSON", 400);
      return http::Done();
    }
    // A hub that is not shared has no round trip to wait for, so it is answered inline.
    if (!hub->shared()) {
      Answer(w, hub->Notify(message.value()));
      return http::Done();
    }
    // Appended to the instances' shared stream first: "sent" only once Redis has it.
    return http::RunOn(http::Lane::kBlocking, [hub, msg = std::move(message.value())](
                                                  http::ResponseWriter& out, http::Request&) {
      Answer(out, hub->Notify(msg));
    });
  };
}

http::Handler NotifyCallerHandler(std::shared_ptr<Hub> hub, std::shared_ptr<SessionStore> store,
                                  std::string base_path) {
  // Copies hub and store instead of moving them, because the return below still asks both whether
  // they need the blocking lane.
  auto answer = [hub, store, base_path](http::ResponseWriter& w, http::Request& r) {
    // Two layers: an empty outer result means the store failed, an empty inner one that the caller
    // has no session. Only the second leads to the login page.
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
    // The id comes from the stored session, not from the request, so one that does not parse is a
    // 500 and not a 400.
    const auto user_id = Uuid::Parse(session->UserId);
    if (!user_id) {
      http::PlainError(w, "Internal Server Error", 500);
      return;
    }
    Answer(w, hub->SendToUser(*user_id, message.value()));
  };
  // remote is worked out once, when the handler is built, and not again for each request.
  return [answer = std::move(answer), remote = store->remote() || hub->shared()](
             http::ResponseWriter& w, http::Request& r) -> http::Next {
    // Refused before any lane is chosen, so a wrong method costs no blocking thread.
    if (r.method != "POST") {
      http::PlainError(w, "Method not allowed", 405);
      return http::Done();
    }
    // The session, and with several instances the stream, are asked on the blocking lane.
    if (remote) return http::RunOn(http::Lane::kBlocking, answer);
    answer(w, r);
    return http::Done();
  };
}

}  // namespace tovarel
