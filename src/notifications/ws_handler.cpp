#include "notifications/ws_handler.hpp"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "http/cookies.hpp"
#include "http/form.hpp"
#include "http/headers.hpp"
#include "http/plain_error.hpp"
#include "web/current_session.hpp"
#include "web/store_unavailable.hpp"

namespace tovarel {

Hub::Hub(std::shared_ptr<SessionStore> store, std::shared_ptr<const Clock> clock,
         ReplayLog::Limits replay)
    : Store(std::move(store)), registry_(clock, std::make_unique<MemoryReplayLog>(replay, clock)) {
  expiry_sweep_ = std::jthread([this](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any wake;
    std::unique_lock lock(mu);
    while (!stop.stop_requested()) {
      wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
      if (!stop.stop_requested()) registry_.CloseExpired();
    }
  });
}

Hub::~Hub() = default;  // the sweep stops first: it is the last member

std::shared_ptr<Hub> NewHub(std::shared_ptr<SessionStore> store, std::shared_ptr<const Clock> clock,
                            ReplayLog::Limits replay) {
  return std::make_shared<Hub>(std::move(store), std::move(clock), replay);
}

namespace {

// What the query of "/ws" asks for; nothing when "since" is not a whole number.
std::optional<ReplayRequest> ReplayAsked(const http::Request& r) {
  ReplayRequest asked;
  if (r.raw_query.empty()) return asked;
  const auto query = http::ParseUrlEncoded(r.raw_query);
  if (!query) return asked;  // a query the page did not write asks for nothing
  asked.with_seq = query->Get("seq") == "1";
  if (query->Has("since")) {
    const std::string since = query->Get("since");
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(since.data(), since.data() + since.size(), value);
    if (error != std::errc() || end != since.data() + since.size() || since.empty()) {
      return std::nullopt;
    }
    asked.since = value;
  }
  return asked;
}

}  // namespace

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
  // The session is looked up on the blocking lane when the store is remote; the upgrade follows
  // from there.
  auto accept = [this](http::ResponseWriter& w, http::Request& r) -> http::Next {
    const auto session_id = http::ReadCookie(r, kSessionCookie);
    const auto found = CurrentSession(r, *Store);
    if (!found) {
      AnswerStoreUnavailable(w);
      return http::Done();
    }
    const auto& session = *found;
    const auto user_id = session ? Uuid::Parse(session->UserId) : std::nullopt;
    if (!session_id || !user_id) {
      http::PlainError(w, "Unauthorized", 401);
      return http::Done();
    }
    if (!http::CheckWebSocketHandshake(w, r)) return http::Done();
    const auto replay = ReplayAsked(r);
    if (!replay) {
      http::PlainError(w, "Bad Request", 400);
      return http::Done();
    }
    if (const auto origin = r.headers.Get("Origin");
        origin && !SameOrigin(*origin, r.headers.GetOr("Host"))) {
      http::PlainError(w, "Forbidden", 403);
      return http::Done();
    }

    // The hub outlives the server that calls these; the user and session are copied into each.
    http::WebSocketCallbacks callbacks;
    callbacks.on_open = [this, user = *user_id, id = *session_id, expires = session->Expires,
                         replay = *replay](const std::shared_ptr<http::WebSocket>& socket) {
      registry_.Join(
          user, id, expires, socket,
          [&] {
            const auto live = Store->Get(id);
            return live.ok() && live->has_value();
          },
          replay);
    };
    // No on_message: what a page sends is read and dropped by the connection.
    callbacks.on_end = [this, user = *user_id](http::WebSocket& socket) {
      registry_.Leave(user, socket);
    };
    return http::Upgrade(std::move(callbacks));
  };
  if (Store->remote()) return http::RunOn(http::Lane::kBlocking, std::move(accept));
  return accept(w, r);
}

void Hub::SendToUser(const Uuid& userId, const Message& msg) {
  registry_.SendToUser(userId, std::make_shared<const std::string>(EncodeMessage(msg)));
}

void Hub::Notify(const Message& msg) {
  registry_.SendToAll(std::make_shared<const std::string>(EncodeMessage(msg)));
}

void Hub::EndSession(const std::string& session_id, const Session& session) {
  if (const auto user = Uuid::Parse(session.UserId)) registry_.EndSession(*user, session_id);
}

void Hub::GoAway() { registry_.CloseAll(); }

std::size_t Hub::size() const { return registry_.size(); }

}  // namespace tovarel
