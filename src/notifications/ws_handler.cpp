#include "notifications/ws_handler.hpp"

#include <utility>
#include <vector>

#include "http/headers.hpp"
#include "http/plain_error.hpp"
#include "web/current_session.hpp"

namespace tovarel {

Hub::Hub(std::shared_ptr<SessionStore> store) : Store(std::move(store)) {}

std::shared_ptr<Hub> NewHub(std::shared_ptr<SessionStore> store) {
  return std::make_shared<Hub>(std::move(store));
}

bool SameOrigin(std::string_view origin, std::string_view host) {
  const auto scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view authority = origin.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return !authority.empty() && http::EqualsIgnoreCase(authority, host);
}

http::Next Hub::HandleWS(http::ResponseWriter& w, http::Request& r) {
  const auto session = CurrentSession(r, *Store);
  const auto user_id = session ? Uuid::Parse(session->UserId) : std::nullopt;
  if (!user_id) {
    http::PlainError(w, "Unauthorized", 401);
    return http::Done();
  }
  if (!http::CheckWebSocketHandshake(w, r)) return http::Done();
  if (const auto origin = r.headers.Get("Origin");
      origin && !SameOrigin(*origin, r.headers.GetOr("Host"))) {
    http::PlainError(w, "Forbidden", 403);
    return http::Done();
  }

  // The hub outlives the server that calls these; the user id is copied into each.
  http::WebSocketCallbacks callbacks;
  callbacks.on_open = [this, id = *user_id](const std::shared_ptr<http::WebSocket>& socket) {
    Register(id, socket);
  };
  // No on_message: what a page sends is read and dropped by the connection.
  callbacks.on_end = [this, id = *user_id](http::WebSocket& socket) { Unregister(id, socket); };
  return http::Upgrade(std::move(callbacks));
}

void Hub::Register(const Uuid& user_id, const std::shared_ptr<http::WebSocket>& socket) {
  // A connection it replaces stays open, but is sent nothing more.
  std::lock_guard lock(Mu);
  Clients[user_id] = socket;
}

void Hub::Unregister(const Uuid& user_id, const http::WebSocket& socket) {
  std::lock_guard lock(Mu);
  const auto it = Clients.find(user_id);
  if (it == Clients.end()) return;
  const auto registered = it->second.lock();
  // A newer connection of the same user keeps its place.
  if (registered && registered.get() != &socket) return;
  Clients.erase(it);
}

void Hub::SendToUser(const Uuid& userId, const Message& msg) {
  const auto text = std::make_shared<const std::string>(EncodeMessage(msg));
  std::lock_guard lock(Mu);
  const auto it = Clients.find(userId);
  if (it == Clients.end()) return;
  if (const auto socket = it->second.lock()) {
    http::SendToAll({socket}, text);
  }
}

void Hub::Notify(const Message& msg) {
  const auto text = std::make_shared<const std::string>(EncodeMessage(msg));
  std::vector<std::shared_ptr<http::WebSocket>> targets;
  std::lock_guard lock(Mu);
  targets.reserve(Clients.size());
  for (const auto& [user_id, weak] : Clients) {
    if (auto socket = weak.lock()) targets.push_back(std::move(socket));
  }
  // Only posts to the I/O threads; the writes happen there, outside this lock.
  http::SendToAll(targets, text);
}

std::size_t Hub::size() const {
  std::lock_guard lock(Mu);
  return Clients.size();
}

}  // namespace tovarel
