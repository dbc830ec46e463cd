#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "models/session.hpp"

namespace tovarel {

// The signed-in sessions, keyed by session id: in this process (MemorySessionStore) or shared by
// every instance in Redis (RedisSessionStore). A store that cannot be asked answers with an Error
// of kind kUnavailable, and its callers fail closed.
class SessionStore {
 public:
  virtual ~SessionStore() = default;

  // Told of every session that ends by Delete, DeleteUserSessions or a sweep of expired ones
  // through this store object, after the store has let go of its locks. Set once, before the
  // store is shared.
  using EndListener = std::function<void(const std::string& id, const Session& session)>;
  void OnEnd(EndListener listener) { on_end_ = std::move(listener); }

  virtual Status Set(const std::string& id, const Session& session) = 0;
  // A copy of the live session under id; nothing for a missing or expired one.
  virtual Result<std::optional<Session>> Get(const std::string& id) const = 0;
  virtual Status Delete(const std::string& id) = 0;
  // Ends every session of the account (UserId, canonical text); gives how many there were.
  virtual Result<std::size_t> DeleteUserSessions(const std::string& user_id) = 0;
  // Counts the live sessions of username (byte for byte), sweeping expired ones.
  virtual Result<int> CountActiveLogin(const std::string& username) = 0;
  // CountActiveLogin and Set as one step: stores the session under id only when its user name
  // holds fewer than max_live live sessions, so sign-ins that race cannot pass the limit.
  // False (nothing stored) at the limit.
  virtual Result<bool> SetWithinLimit(const std::string& id, const Session& session,
                                      int max_live) = 0;

  // True when asking the store waits on the network: the guards then ask it on the blocking lane,
  // never on an I/O thread.
  virtual bool remote() const = 0;
  // For the metrics page: the sessions held (in this process, expired ones included, or live ones
  // in Redis, of every instance).
  virtual std::size_t size() const = 0;

  const Clock& clock() const { return *clock_; }

 protected:
  explicit SessionStore(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}
  using Ended = std::pair<std::string, Session>;
  void Tell(const std::vector<Ended>& ended) const;

 private:
  std::shared_ptr<const Clock> clock_;
  EndListener on_end_;
};

// The table of one process, under one lock: the store of a single instance. Beside the table it
// keeps the sessions in order of expiry, and those of each account and of each user name, so that
// a sign-in sweeps only the sessions that have expired and counts the user's without walking the
// whole table.
class MemorySessionStore final : public SessionStore {
 public:
  explicit MemorySessionStore(std::shared_ptr<const Clock> clock);

  Status Set(const std::string& id, const Session& session) override;
  Result<std::optional<Session>> Get(const std::string& id) const override;
  Status Delete(const std::string& id) override;
  Result<std::size_t> DeleteUserSessions(const std::string& user_id) override;
  Result<int> CountActiveLogin(const std::string& username) override;
  Result<bool> SetWithinLimit(const std::string& id, const Session& session, int max_live) override;
  bool remote() const override { return false; }
  std::size_t size() const override;  // entries in the table, expired ones included

 private:
  using Table = std::unordered_map<std::string, Session>;
  // The indexes point at the table's keys, which stay put while their entries are in the table.
  using ById = const std::string*;

  static bool IsLive(Clock::TimePoint expires, Clock::TimePoint now) { return now <= expires; }
  // These need mu held exclusively.
  void Insert(const std::string& id, const Session& session);
  Ended Remove(Table::iterator entry);
  // Removes the expired sessions into ended, and gives the live ones of username.
  int SweepAndCount(const std::string& username, std::vector<Ended>& ended);

  mutable std::shared_mutex mu;
  Table Sessions;
  std::set<std::pair<Clock::TimePoint, ById>> by_expiry_;
  std::unordered_map<std::string, std::unordered_set<ById>> by_user_id_;
  std::unordered_map<std::string, int> per_username_;
};

std::unique_ptr<SessionStore> NewSessionStore(std::shared_ptr<const Clock> clock);

// A new session id: 64 lower-case hexadecimal digits from 32 cryptographically random bytes.
std::string randomID();

}  // namespace tovarel
