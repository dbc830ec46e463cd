#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "models/session.hpp"

namespace tovarel {

// The process-wide table of signed-in sessions, keyed by session id.
class SessionStore {
 public:
  explicit SessionStore(std::shared_ptr<const Clock> clock);

  // Told of every session that ends by Delete, DeleteUserSessions or the sweep of expired ones,
  // after the store has let go of its lock. Set once, before the store is shared.
  using EndListener = std::function<void(const std::string& id, const Session& session)>;
  void OnEnd(EndListener listener) { on_end_ = std::move(listener); }

  void Set(const std::string& id, const Session& session);
  // A copy of the live session under id; false for a missing or expired one.
  std::pair<Session, bool> Get(const std::string& id) const;
  void Delete(const std::string& id);
  // Ends every session of the account (UserId, canonical text); gives how many there were.
  std::size_t DeleteUserSessions(const std::string& user_id);
  // Removes every expired session and counts the live ones of username (byte for byte).
  int CountActiveLogin(const std::string& username);
  // CountActiveLogin and Set as one locked step: stores the session under id only when its user
  // name holds fewer than max_live live sessions, so sign-ins that race cannot pass the limit.
  // False (nothing stored) at the limit.
  bool SetWithinLimit(const std::string& id, const Session& session, int max_live);

  const Clock& clock() const { return *clock_; }
  std::size_t size() const;  // entries in the table, expired ones included

 private:
  using Ended = std::pair<std::string, Session>;

  bool IsLive(const Session& session, Clock::TimePoint now) const { return now <= session.Expires; }
  // Needs mu held exclusively; the swept sessions go to ended.
  int SweepAndCount(const std::string& username, std::vector<Ended>& ended);
  void Tell(const std::vector<Ended>& ended) const;

  std::shared_ptr<const Clock> clock_;
  EndListener on_end_;
  mutable std::shared_mutex mu;
  std::unordered_map<std::string, Session> Sessions;
};

std::unique_ptr<SessionStore> NewSessionStore(std::shared_ptr<const Clock> clock);

// A new session id: 64 lower-case hexadecimal digits from 32 cryptographically random bytes.
std::string randomID();

}  // namespace tovarel
