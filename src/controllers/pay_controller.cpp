/*
 * Lists, saves and deletes the pay history of the signed-in user. Each handler hands its work to
 * the blocking lane and there passes the same gates in order: the session lookup may fail, it may
 * find no session, or the session's user id may not be a UUID. The service is called only after
 * these, and with the parsed id, so the gates must stay ahead of it. Listing reports its failures
 * as plain text, while saving and deleting answer most outcomes through Answer.
 */
#include "controllers/pay_controller.hpp"

#include <boost/json.hpp>
#include <utility>

#include "base/logger.hpp"
#include "http/json_response.hpp"
#include "http/plain_error.hpp"
#include "models/api_response.hpp"
#include "models/pay_history_json.hpp"
#include "web/current_session.hpp"
#include "web/store_unavailable.hpp"

namespace tovarel {
namespace {

// Status and success flag are passed separately and nothing here checks that they agree: the
// callers pair true with 200, and false with 400 or 401.
void Answer(http::ResponseWriter& w, int status, bool success, std::string message) {
  ApiResponse response;
  response.Success = success;
  response.Message = std::move(message);
  http::JsonResponse(w, status, boost::json::value_from(response));
}

}  // namespace

// In service(std::move(service)) the outer name is the member and the inner one the parameter,
// which hides it. A constructor body would see the moved-from parameter under that name.
PayController::PayController(std::shared_ptr<const SessionStore> store,
                             std::shared_ptr<PayHistoryService> service)
    : Store(std::move(store)), service(std::move(service)) {}

// The parameters stay unnamed because the lane passes its own writer and request to the lambda.
// The lambda holds a bare this, so the controller must outlive any work still queued.
http::Next PayController::GetPayHistories(http::ResponseWriter&, http::Request&) const {
  return http::RunOn(http::Lane::kBlocking, [this](http::ResponseWriter& w, http::Request& r) {
    // The result has two layers: found is false when the lookup itself failed, while *found is
    // empty when the lookup worked but there is no session. Testing the outer one first keeps a
    // store outage from being answered as 401.
    const auto found = CurrentSession(r, *Store);
    if (!found) {
      AnswerStoreUnavailable(w);
      return;
    }
    const auto& session = *found;
    if (!session) {
      http::PlainError(w, "Unauthorized", 401);
      // The session id is a credential: the line says that the lookup failed, not for which id.
      Log("Session not found for ID: [withheld]");
      return;
    }
    const auto user_id = Uuid::Parse(session->UserId);
    if (!user_id) {
      http::PlainError(w, "Internal Server Error", 500);
      Log("Error parsing user ID: not a UUID:", session->UserId);
      return;
    }
    auto histories = service->GetPayHistories(*user_id);
    if (!histories) {
      http::PlainError(w, "Internal Server Error", 500);
      Log("Error getting pay histories:", histories.error().message());
      return;
    }
    if (histories->empty()) {
      http::JsonResponse(w, 200, nullptr);
      return;
    }
    http::JsonTextResponse(w, 200, PayHistoriesJson(*histories));
  });
}

http::Next PayController::SavePayHistory(http::ResponseWriter& w, http::Request& r) const {
  // Checked before the change of lane, so a wrong method takes no blocking thread and no session
  // lookup.
  if (r.method != "POST") {
    http::MethodNotAllowed(w, "POST");
    return http::Done();
  }
  return http::RunOn(http::Lane::kBlocking, [this](http::ResponseWriter& w, http::Request& r) {
    const auto found = CurrentSession(r, *Store);
    if (!found) {
      AnswerStoreUnavailable(w);
      return;
    }
    const auto& session = *found;
    if (!session) {
      Answer(w, 401, false, "You are not authorized");
      return;
    }
    const auto user_id = Uuid::Parse(session->UserId);
    if (!user_id) {
      Answer(w, 400, false, "Invalid User ID");
      return;
    }
    // Decoded only once the session is accepted: a caller without one gets 401 even when the body
    // is malformed. A decoding error is answered as a bare JSON string, not as an ApiResponse
    // object.
    auto payment = DecodePostPayHistory(r.body);
    if (!payment) {
      http::JsonResponse(w, 400, boost::json::string(payment.error().message()));
      return;
    }
    // Both fields are set after decoding, so they replace whatever the decoder left there. The
    // same body sent twice reaches the service under two different ids.
    payment->Id = Uuid::NewRandom();
    payment->UserId = *user_id;
    if (!service->AddPayHistory(*payment)) {
      Answer(w, 400, false, "Failed to save pay history");
      return;
    }
    Answer(w, 200, true, "Pay history saved successfully");
  });
}

http::Next PayController::DeletePayHistories(http::ResponseWriter& w, http::Request& r) const {
  if (r.method != "DELETE") {
    http::MethodNotAllowed(w, "DELETE");
    return http::Done();
  }
  return http::RunOn(http::Lane::kBlocking, [this](http::ResponseWriter& w, http::Request& r) {
    const auto found = CurrentSession(r, *Store);
    if (!found) {
      AnswerStoreUnavailable(w);
      return;
    }
    const auto& session = *found;
    if (!session) {
      Answer(w, 400, false, "You are not authorized");
      return;
    }
    const auto user_id = Uuid::Parse(session->UserId);
    if (!user_id) {
      Answer(w, 400, false, "Invalid user Id");
      return;
    }
    // The request body is not read: the session's user id alone decides whose payments are
    // removed.
    if (!service->DeletePayHistories(*user_id)) {
      Answer(w, 400, false, "Failed to delete pay histories");
      return;
    }
    Answer(w, 200, true, "Pay histories deleted successfully");
  });
}

std::unique_ptr<PayController> NewPayController(std::shared_ptr<const SessionStore> store,
                                                std::shared_ptr<PayHistoryService> service) {
  return std::make_unique<PayController>(std::move(store), std::move(service));
}

}  // namespace tovarel
