#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "http/websocket.hpp"
#include "metrics/counter.hpp"
#include "metrics/histogram.hpp"

namespace tovarel {

// Close codes that tell a page why its connection ended.
// A newer page of the same user took the live updates; the page offers to take them back.
inline constexpr std::uint16_t kReplacedByNewerPage = 4000;
// The session that opened the connection has ended (sign-out, expiry, deletion of the account,
// change of role); the page asks its user to sign in again.
inline constexpr std::uint16_t kSessionEnded = 4001;

// The open pages of signed-in users, one registered connection per user, and delivery to them.
// It knows nothing of HTTP: only users, sessions and http::WebSocket.
//
// The connections are kept in one shard per I/O thread. A shard's members are touched only on its
// own thread; whatever other threads ask of them (a message, a close) is appended to the shard's
// inbox under one lock and carried out there in the order it was appended. So two sends whose
// calls do not overlap reach every page in the order of the calls, a broadcast crosses threads once
// per shard, and once EndSession returns no later send reaches that session's page.
class SocketRegistry {
 public:
  explicit SocketRegistry(std::shared_ptr<const Clock> clock);
  ~SocketRegistry();
  SocketRegistry(const SocketRegistry&) = delete;
  SocketRegistry& operator=(const SocketRegistry&) = delete;

  // On socket's own thread, once it is open: socket becomes user's one registered connection,
  // for the session session_id that lasts until expires, and the connection it replaces is closed
  // with kReplacedByNewerPage. When still_live (asked under the registry's lock, so that it cannot
  // race EndSession) says the session has ended meanwhile, socket is closed with kSessionEnded
  // instead.
  void Join(const Uuid& user, std::string_view session_id, Clock::TimePoint expires,
            const std::shared_ptr<http::WebSocket>& socket,
            const std::function<bool()>& still_live);
  // On socket's own thread, once it has ended.
  void Leave(const Uuid& user, const http::WebSocket& socket);

  void SendToUser(const Uuid& user, std::shared_ptr<const std::string> text);
  void SendToAll(std::shared_ptr<const std::string> text);

  // Closes the connection that user's session session_id registered, if any, with kSessionEnded.
  void EndSession(const Uuid& user, std::string_view session_id);
  // Closes, with kSessionEnded, every registered connection whose session has expired.
  void CloseExpired();

  std::size_t size() const;  // registered connections

  // What the registry counts, for the metrics page.
  struct Metrics {
    metrics::Counter broadcasts;     // SendToAll calls
    metrics::Counter user_messages;  // SendToUser calls that found the user's page
    // From a SendToAll call until one shard has handed the message to each of its pages' queues;
    // observed once per shard with pages.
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
  };

  Shard& ShardOf(const http::WebSocket& socket);       // needs mu_
  void Push(Shard& shard, Command command);            // needs mu_
  void Drain(Shard& shard);                            // on the shard's thread
  void Close(const Entry& entry, std::uint16_t code);  // needs mu_

  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mu_;
  std::unordered_map<Uuid, Entry, UuidHash> users_;
  std::vector<std::unique_ptr<Shard>> shards_;
  Metrics metrics_;
};

}  // namespace tovarel
