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
#include "notifications/redis_replay_log.hpp"
#include "web/current_session.hpp"
#include "web/store_unavailable.hpp"

namespace tovarel {

namespace {

std::unique_ptr<ReplayLog> LogFor(bool shared, ReplayLog::Limits replay,
                                  std::shared_ptr<const Clock> clock) {
  if (shared) return std::make_unique<RedisReplayLog>(replay, std::move(clock));
  return std::make_unique<MemoryReplayLog>(replay, std::move(clock));
}

}  // namespace

Hub::Hub(std::shared_ptr<SessionStore> store, std::shared_ptr<const Clock> clock,
         ReplayLog::Limits replay, std::shared_ptr<redis::RedisClient> redis)
    : Store(std::move(store)), registry_(clock, LogFor(redis != nullptr, replay, clock)) {
  if (redis) {
    feed_ = std::make_unique<RedisFeed>(redis, registry_, RedisFeed::Options{.bounds = replay});
    registry_.OnJoin(
        [feed = feed_.get()](const Uuid& user, std::uint64_t join) { feed->Joined(user, join); });
    session_ends_ = std::make_unique<RedisSessionEnds>(
        std::move(redis), Store, [this](const std::string& session_id, const Uuid& user) {
          registry_.EndSession(user, session_id);
        });
  }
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
                            ReplayLog::Limits replay, std::shared_ptr<redis::RedisClient> redis) {
  return std::make_shared<Hub>(std::move(store), std::move(clock), replay, std::move(redis));
}

Status Hub::Start() {
  if (!feed_) return {};
  if (auto started = feed_->Start(); !started) return started;
  session_ends_->Start();
  return {};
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
      if (!feed_) {
        registry_.Join(
            user, id, expires, socket,
            [&] {
              const auto live = Store->Get(id);
              return live.ok() && live->has_value();
            },
            replay);
        return;
      }
      // Not a round trip to Redis on this I/O thread, under the registry's lock: a session that
      // ended since the handshake's check is one this instance has heard of lately; one whose
      // news is lost is found by the next Recheck.
      session_ends_->PageOpened(id, user);
      registry_.Join(
          user, id, expires, socket, [&] { return !session_ends_->EndedLately(id); }, replay);
    };
    // No on_message: what a page sends is read and dropped by the connection. Without Redis the
    // end carries nothing but the hub, which an idle page then holds in place of a copy of its
    // session id.
    if (session_ends_) {
      callbacks.on_end = [this, id = *session_id](http::WebSocket& socket) {
        registry_.Leave(socket);
        session_ends_->PageClosed(id);
      };
    } else {
      callbacks.on_end = [this](http::WebSocket& socket) { registry_.Leave(socket); };
    }
    return http::Upgrade(std::move(callbacks));
  };
  if (Store->remote()) return http::RunOn(http::Lane::kBlocking, std::move(accept));
  return accept(w, r);
}

Status Hub::SendToUser(const Uuid& userId, const Message& msg) {
  if (feed_) return feed_->Publish(userId, EncodeMessage(msg));
  registry_.SendToUser(userId, std::make_shared<const std::string>(EncodeMessage(msg)));
  return {};
}

Status Hub::Notify(const Message& msg) {
  if (feed_) return feed_->Publish(std::nullopt, EncodeMessage(msg));
  registry_.SendToAll(std::make_shared<const std::string>(EncodeMessage(msg)));
  return {};
}

void Hub::EndSession(const std::string& session_id, const Session& session) {
  if (session_ends_) session_ends_->Ended(session_id);
  if (const auto user = Uuid::Parse(session.UserId)) registry_.EndSession(*user, session_id);
}

void Hub::GoAway() { registry_.CloseAll(); }

std::size_t Hub::size() const { return registry_.size(); }

}  // namespace tovarel
