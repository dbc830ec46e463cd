#pragma once

#include <memory>

#include "auth/session_store.hpp"
#include "http/handler.hpp"
#include "services/pay_history_service.hpp"

namespace tovarel {

// Confirming, listing and clearing the pay history of the signed-in user. The user is always the
// one of the request's session, whatever a request body names. Each runs on the database lane.
class PayController {
 public:
  PayController(std::shared_ptr<const SessionStore> store,
                std::shared_ptr<PayHistoryService> service);

  // Any method: the user's payments as a JSON array, newest first, or null when there are none.
  http::Next GetPayHistories(http::ResponseWriter& w, http::Request& r) const;
  // POST with one confirmation as JSON: stores it under a new id for the session's user. Any other
  // method: 405 with "Allow: POST".
  http::Next SavePayHistory(http::ResponseWriter& w, http::Request& r) const;
  // DELETE: removes every payment of the session's user. Any other method: 405.
  http::Next DeletePayHistories(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::shared_ptr<const SessionStore> Store;
  std::shared_ptr<PayHistoryService> service;
};

std::unique_ptr<PayController> NewPayController(std::shared_ptr<const SessionStore> store,
                                                std::shared_ptr<PayHistoryService> service);

}  // namespace tovarel
