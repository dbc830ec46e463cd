#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "http/websocket.hpp"
#include "metrics/counter.hpp"
#include "metrics/histogram.hpp"
#include "notifications/replay_log.hpp"

namespace tovarel {

// Close codes that tell a page why its connection ended.
// A newer page of the same user took the live updates; the page offers to take them back.
inline constexpr std::uint16_t kReplacedByNewerPage = 4000;
// The session that opened the connection has ended (sign-out, expiry, deletion of the account,
// change of role); the page asks its user to sign in again.
inline constexpr std::uint16_t kSessionEnded = 4001;
// The server is stopping (the WebSocket protocol's "going away"); the page reconnects.
inline constexpr std::uint16_t kGoingAway = 1001;

// What a page asked for when it opened: sequence numbers, and the messages kept after a position.
struct ReplayRequest {
  bool with_seq = false;               // every message with its "seq"
  std::optional<std::uint64_t> since;  // first the kept messages after this one (implies with_seq)
};

// The open pages of signed-in users, one registered connection per user, and delivery to them.
// It knows nothing of HTTP: only users, sessions and http::WebSocket.
//
// The connections are kept in one shard per I/O thread. A shard's members are touched only on its
// own thread; whatever other threads ask of them (a message, a close) is appended to the shard's
// inbox under one lock and carried out there in the order it was appended. So two sends whose
// calls do not overlap reach every page in the order of the calls, a broadcast crosses threads once
// per shard, and once EndSession returns no later send reaches that session's page.
//
// Every message is numbered and kept in the ReplayLog under that same lock, so the numbers follow
// the order of the inboxes. A page joins at the number last given: what was appended before it
// joined is not delivered to it live. A page that asks for a replay is fed from the log, a few
// messages at a time as its connection writes them, and turns live, under the lock, once it has
// reached the last number given: so it receives every message after its position once, in order.
class SocketRegistry {
 public:
  SocketRegistry(std::shared_ptr<const Clock> clock, std::unique_ptr<ReplayLog> log);
  ~SocketRegistry();
  SocketRegistry(const SocketRegistry&) = delete;
  SocketRegistry& operator=(const SocketRegistry&) = delete;

  // On socket's own thread, once it is open: socket becomes user's one registered connection,
  // for the session session_id that lasts until expires, and the connection it replaces is closed
  // with kReplacedByNewerPage. When still_live (asked under the registry's lock, so that it cannot
  // race EndSession) says the session has ended meanwhile, socket is closed with kSessionEnded
  // instead. replay says what the page asked for (see ReplayRequest).
  void Join(const Uuid& user, std::string_view session_id, Clock::TimePoint expires,
            const std::shared_ptr<http::WebSocket>& socket, const std::function<bool()>& still_live,
            const ReplayRequest& replay = {});
  // On socket's own thread, once it has ended.
  void Leave(const http::WebSocket& socket);

  // Numbered here, after the last message given to the log.
  void SendToUser(const Uuid& user, std::shared_ptr<const std::string> text);
  void SendToAll(std::shared_ptr<const std::string> text);
  // A message numbered elsewhere, by a stream that several instances follow in the same order:
  // to user's page only, or with no user to every page. One numbered no later than the last
  // given to the log has been delivered already and is dropped (false).
  bool Deliver(std::uint64_t seq, const std::optional<Uuid>& user,
               std::shared_ptr<const std::string> text);

  // Messages numbered up to upto left the shared stream before they reached this registry: a page
  // that comes back with an older position is told of a gap.
  void Lost(std::uint64_t upto);

  // Several instances, one registered connection per user among them: each instance tells the
  // others of every join (OnJoin) through a stream that all of them read in the same order, and
  // hands each join read from it to JoinedInOrder. The later join in that order wins everywhere.
  //
  // Called under the registry's lock, in the order of the joins, with user and the number this
  // registry gave the join. Set once, before any page joins; it must only queue the news.
  using JoinListener = std::function<void(const Uuid& user, std::uint64_t join)>;
  void OnJoin(JoinListener listener) { on_join_ = std::move(listener); }
  // A join of user's page, read from the shared stream: ours names one of this registry's joins,
  // none is another instance's. When another instance's join follows the join of user's page here,
  // that page is closed with kReplacedByNewerPage.
  void JoinedInOrder(const Uuid& user, std::optional<std::uint64_t> ours);

  // Closes the connection that user's session session_id registered, if any, with kSessionEnded.
  void EndSession(const Uuid& user, std::string_view session_id);
  // Closes, with kSessionEnded, every registered connection whose session has expired.
  void CloseExpired();
  // The server is stopping: closes every registered connection with kGoingAway, after what was
  // sent to it before, and every connection that joins from now on.
  void CloseAll();

  std::size_t size() const;  // registered connections

  // What the registry counts, for the metrics page.
  struct Metrics {
    metrics::Counter broadcasts;     // messages to every page
    metrics::Counter user_messages;  // messages to one user that found the user's page here
    // From a message to every page until one shard has handed the message to each of its pages'
    // queues; observed once per shard with pages.
    metrics::Histogram broadcast_delivery{metrics::kWaitSeconds};
  };
  const Metrics& metrics() const { return metrics_; }

 private:
  struct Shard;
  struct Command;
  struct Entry {
    std::weak_ptr<http::WebSocket> socket;
    Shard* shard = nullptr;
    std::size_t session = 0;  // the session id's hash: a page holds no copy of the credential
    Clock::TimePoint expires;
    std::uint64_t join : 63 = 0;    // the number of its join, given under mu_
    std::uint64_t ordered : 1 = 0;  // its join has been read back in the shared order
  };

  Shard& ShardOf(const http::WebSocket& socket);  // needs mu_
  void DeliverLocked(std::uint64_t seq, const std::optional<Uuid>& user,
                     std::shared_ptr<const std::string> text);  // needs mu_
  void Push(Shard& shard, Command command);                     // needs mu_
  void Drain(Shard& shard);                                     // on the shard's thread
  void Close(const Entry& entry, std::uint16_t code);           // needs mu_
  // On the shard's thread: the next few kept messages to a page that is catching up.
  void Replay(Shard& shard, const std::weak_ptr<http::WebSocket>& socket, const Uuid& user);

  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mu_;
  std::unique_ptr<ReplayLog> log_;  // under mu_
  std::unordered_map<Uuid, Entry, UuidHash> users_;
  std::vector<std::unique_ptr<Shard>> shards_;
  bool going_away_ = false;
  std::uint64_t joins_ = 0;  // under mu_
  JoinListener on_join_;
  Metrics metrics_;
};

}  // namespace tovarel
