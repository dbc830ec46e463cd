#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "auth/session_store.hpp"
#include "base/uuid.hpp"
#include "http/handler.hpp"
#include "notifications/message.hpp"
#include "notifications/socket_registry.hpp"

namespace tovarel {

// The signed-in pages' WebSocket connections, one per user, and the two ways of pushing a
// notification to them. A connection costs no thread: it is read, and written from its own
// bounded queue, by the I/O thread that serves it. Sending only hands the bytes over. A
// connection lives no longer than the session that opened it.
class Hub {
 public:
  // replay bounds the messages kept for pages that reconnect.
  Hub(std::shared_ptr<SessionStore> store, std::shared_ptr<const Clock> clock,
      ReplayLog::Limits replay = {});
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // "/ws": a signed-in caller's page (any role), from our own origin, becomes the caller's one
  // registered connection; the page it replaces is closed with kReplacedByNewerPage. Refusals:
  // 401 "Unauthorized" without a live session, 403 for another origin, 405/400 for a request that
  // is not a WebSocket handshake. Runs inline: it never blocks.
  //
  // The query may ask for sequence numbers: "seq=1" gives every message a fifth key "seq", the
  // first being a "replay-start" that holds the page's position; "since=N" first sends every
  // message kept after N that the page would have received, in order ("replay-gap" first when
  // some have left), then the live ones, all with "seq". A "since" that is not a whole number is
  // refused with 400. Without either, messages have the four keys only.
  http::Next HandleWS(http::ResponseWriter& w, http::Request& r);

  // Queues msg on userId's connection, if there is one. Never blocks on the network.
  void SendToUser(const Uuid& userId, const Message& msg);
  // Queues msg on every registered connection. Two calls reach every connection in call order.
  void Notify(const Message& msg);

  // The session id of user's session has ended: its page is closed with kSessionEnded before any
  // later message. Pages of expired sessions are closed within a second of the expiry.
  void EndSession(const std::string& session_id, const Session& session);

  // The server is stopping: every page is closed with kGoingAway, after what was sent to it
  // before, and so is every page that opens from now on.
  void GoAway();

  std::size_t size() const;  // registered connections
  // What the hub counts, for the metrics page.
  const SocketRegistry::Metrics& metrics() const { return registry_.metrics(); }

 private:
  std::shared_ptr<SessionStore> Store;
  SocketRegistry registry_;
  std::jthread expiry_sweep_;
};

std::shared_ptr<Hub> NewHub(std::shared_ptr<SessionStore> store, std::shared_ptr<const Clock> clock,
                            ReplayLog::Limits replay = {});

// True when origin (an Origin header's value) names the same host and port as host (the Host
// header's value), compared without regard to letter case.
bool SameOrigin(std::string_view origin, std::string_view host);

}  // namespace tovarel
