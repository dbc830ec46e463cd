#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "auth/session_store.hpp"
#include "base/uuid.hpp"
#include "redis/redis_client.hpp"

namespace tovarel {

// The sessions that end on any instance, for the pages open on this one (STATE_BACKEND=redis).
//
// Follows the news of ended sessions that every instance's store publishes on a Redis channel, on
// a thread and a connection of its own, and hands each ended session to end. News published while
// the subscription was down is lost (Redis keeps none for a channel), so after every subscription
// but the first the sessions of the pages open here are looked up again, and those that are gone
// are ended too. The subscription is renewed at least every 30 s even when all is well (a quiet
// connection cannot be told from a dead one), so that look runs at least that often.
//
// A page that opens just as its session ends elsewhere is caught without a round trip to Redis:
// the sessions ended in the last minute are remembered (EndedLately).
class RedisSessionEnds {
 public:
  // Closes the pages of a session on this instance; called on the follower's thread.
  using End = std::function<void(const std::string& session_id, const Uuid& user)>;
  RedisSessionEnds(std::shared_ptr<redis::RedisClient> client,
                   std::shared_ptr<const SessionStore> store, End end);
  ~RedisSessionEnds();  // stops the thread: within a moment, or 30 s when Redis hangs
  RedisSessionEnds(const RedisSessionEnds&) = delete;
  RedisSessionEnds& operator=(const RedisSessionEnds&) = delete;

  void Start();

  // A page of the session opened or closed here: the open ones are those looked up again.
  void PageOpened(const std::string& session_id, const Uuid& user);
  void PageClosed(const std::string& session_id);
  // The session ended (here, or news of it came): remembered for a minute.
  void Ended(const std::string& session_id);
  bool EndedLately(const std::string& session_id);

 private:
  void Follow(const std::stop_token& stop);
  void TakeNews(std::string_view payload);
  void Recheck();
  void ForgetOldEnds();  // needs mu_

  const std::shared_ptr<redis::RedisClient> client_;
  const std::shared_ptr<const SessionStore> store_;
  const End end_;
  const std::string wake_channel_;  // this object's own, to end the wait for news when stopping

  std::mutex mu_;
  // The session id of each page open here: its user, and how many of its pages are open.
  std::unordered_map<std::string, std::pair<Uuid, std::size_t>> open_;               // under mu_
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> ended_;  // under mu_

  std::jthread follower_;
};

}  // namespace tovarel
