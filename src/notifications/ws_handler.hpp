#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "auth/session_store.hpp"
#include "base/uuid.hpp"
#include "http/handler.hpp"
#include "notifications/message.hpp"
#include "notifications/redis_feed.hpp"
#include "notifications/redis_session_ends.hpp"
#include "notifications/socket_registry.hpp"

namespace tovarel {

// The signed-in pages' WebSocket connections, one per user, and the two ways of pushing a
// notification to them. A connection costs no thread: it is read, and written from its own
// bounded queue, by the I/O thread that serves it. Sending only hands the bytes over. A
// connection lives no longer than the session that opened it.
class Hub {
 public:
  // replay bounds the messages kept for pages that reconnect. With redis (several instances,
  // STATE_BACKEND=redis) the messages and the pages' joins go through its stream (RedisFeed),
  // from Start on.
  Hub(std::shared_ptr<SessionStore> store, std::shared_ptr<const Clock> clock,
      ReplayLog::Limits replay = {}, std::shared_ptr<redis::RedisClient> redis = nullptr);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // "/ws": a signed-in caller's page (any role), from our own origin, becomes the caller's one
  // registered connection; the page it replaces is closed with kReplacedByNewerPage. Refusals:
  // 401 "Unauthorized" without a live session, 403 for another origin, 405/400 for a request that
  // is not a WebSocket handshake. Runs inline with a store in this process; a store in Redis is
  // asked on the blocking lane.
  //
  // The query may ask for sequence numbers: "seq=1" gives every message a fifth key "seq", the
  // first being a "replay-start" that holds the page's position; "since=N" first sends every
  // message kept after N that the page would have received, in order ("replay-gap" first when
  // some have left), then the live ones, all with "seq". A "since" that is not a whole number is
  // refused with 400. Without either, messages have the four keys only.
  http::Next HandleWS(http::ResponseWriter& w, http::Request& r);

  // Before serving: with Redis, reads what its stream holds and starts following it. Fails when
  // Redis cannot be read.
  Status Start();
  // True when the hub follows a Redis stream: sending then blocks for a round trip to Redis and
  // belongs on a lane.
  bool shared() const { return feed_ != nullptr; }

  // Queues msg on userId's connection, if there is one (on whichever instance). Never blocks on
  // the network in one process; see shared().
  Status SendToUser(const Uuid& userId, const Message& msg);
  // Queues msg on every registered connection. Two calls reach every connection in call order.
  // Fails (Error::Kind::kUnavailable) only when Redis cannot take it; nothing is sent then.
  Status Notify(const Message& msg);

  // The session id of user's session has ended: its page is closed with kSessionEnded before any
  // later message. Pages of expired sessions are closed within a second of the expiry. With Redis,
  // the sessions ended on other instances come as news on Redis, and the sessions of the pages
  // open here are looked at again whenever that news may have been missed (at least every 30 s).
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
  // With Redis only; they stop before the registry goes.
  std::unique_ptr<RedisFeed> feed_;
  std::unique_ptr<RedisSessionEnds> session_ends_;
  std::jthread expiry_sweep_;
};

std::shared_ptr<Hub> NewHub(std::shared_ptr<SessionStore> store, std::shared_ptr<const Clock> clock,
                            ReplayLog::Limits replay = {},
                            std::shared_ptr<redis::RedisClient> redis = nullptr);

// True when origin (an Origin header's value) names the same host and port as host (the Host
// header's value), compared without regard to letter case.
bool SameOrigin(std::string_view origin, std::string_view host);

}  // namespace tovarel
