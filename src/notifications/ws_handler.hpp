#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "auth/session_store.hpp"
#include "base/uuid.hpp"
#include "http/handler.hpp"
#include "notifications/message.hpp"

namespace tovarel {

// The signed-in pages' WebSocket connections, one per user, and the two ways of pushing a
// notification to them. A connection costs no thread: it is read, and written from its own
// bounded queue, by the I/O thread that serves it. Sending only hands the bytes over.
class Hub {
 public:
  explicit Hub(std::shared_ptr<SessionStore> store);

  // "/ws": a signed-in caller's page (any role), from our own origin, becomes the caller's one
  // registered connection. Refusals: 401 "Unauthorized" without a live session, 403 for another
  // origin, 405/400 for a request that is not a WebSocket handshake. Runs inline: it never blocks.
  http::Next HandleWS(http::ResponseWriter& w, http::Request& r);

  // Queues msg on userId's connection, if there is one. Never blocks on the network.
  void SendToUser(const Uuid& userId, const Message& msg);
  // Queues msg on every registered connection. Two calls reach every connection in call order.
  void Notify(const Message& msg);

  std::size_t size() const;  // registered connections

 private:
  void Register(const Uuid& user_id, const std::shared_ptr<http::WebSocket>& socket);
  void Unregister(const Uuid& user_id, const http::WebSocket& socket);

  // Weak: the server owns its connections and frees them when it stops. Keyed by the 16 bytes
  // of the id rather than its text: an entry is held for every open page.
  std::unordered_map<Uuid, std::weak_ptr<http::WebSocket>, UuidHash> Clients;
  // Guards Clients. Sends also hand their message over under it, which keeps the order of two
  // sends the same on every connection; no network write ever happens under it.
  mutable std::mutex Mu;
  std::shared_ptr<SessionStore> Store;
};

std::shared_ptr<Hub> NewHub(std::shared_ptr<SessionStore> store);

// True when origin (an Origin header's value) names the same host and port as host (the Host
// header's value), compared without regard to letter case.
bool SameOrigin(std::string_view origin, std::string_view host);

}  // namespace tovarel
