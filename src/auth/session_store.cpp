/*
 * Holds sessions in a hash map, with indexes by expiry and by account id and a count per user name
 * beside it. Insert and Remove are the only places that change these, which keeps them in step.
 * Operations that end sessions share one path: lock exclusively, collect what Remove returns in a
 * local vector, unlock, then pass the vector to Tell. The sweep of expired sessions runs only as
 * part of counting a user's logins.
 */
#include "auth/session_store.hpp"

#include <cstdlib>
#include <mutex>

#include "base/hex.hpp"
#include "base/logger.hpp"
#include "base/random.hpp"

namespace tovarel {

MemorySessionStore::MemorySessionStore(std::shared_ptr<const Clock> clock)
    : SessionStore(std::move(clock)) {}

Status MemorySessionStore::Set(const std::string& id, const Session& session) {
  std::unique_lock lock(mu);
  Insert(id, session);
  return {};
}

Result<std::optional<Session>> MemorySessionStore::Get(const std::string& id) const {
  const auto now = clock().Now();
  std::shared_lock lock(mu);
  const auto it = Sessions.find(id);
  // An expired session reads as missing but stays in the table, because the shared lock held here
  // does not allow removing it.
  if (it == Sessions.end() || !IsLive(it->second.Expires, now)) return std::optional<Session>();
  return std::optional<Session>(it->second);
}

Status MemorySessionStore::Delete(const std::string& id) {
  std::vector<Ended> ended;
  {
    std::unique_lock lock(mu);
    if (const auto it = Sessions.find(id); it != Sessions.end()) ended.push_back(Remove(it));
  }
  // Called outside the lock because mu is not recursive: a listener that calls back into the store
  // would otherwise deadlock.
  Tell(ended);
  return {};
}

Result<std::size_t> MemorySessionStore::DeleteUserSessions(const std::string& user_id) {
  std::vector<Ended> ended;
  {
    std::unique_lock lock(mu);
    const auto sessions = by_user_id_.find(user_id);
    if (sessions != by_user_id_.end()) {
      // Removing the last one drops the account's set: copied first.
      const std::vector<ById> ids(sessions->second.begin(), sessions->second.end());
      // The lookup cannot miss, since an id leaves this index in the same Remove that takes it out
      // of the table.
      for (const ById id : ids) ended.push_back(Remove(Sessions.find(*id)));
    }
  }
  Tell(ended);
  return ended.size();
}

Result<int> MemorySessionStore::CountActiveLogin(const std::string& username) {
  std::vector<Ended> ended;
  int count = 0;
  {
    std::unique_lock lock(mu);
    count = SweepAndCount(username, ended);
  }
  Tell(ended);
  return count;
}

Result<bool> MemorySessionStore::SetWithinLimit(const std::string& id, const Session& session,
                                                int max_live) {
  std::vector<Ended> ended;
  bool stored = false;
  {
    std::unique_lock lock(mu);
    // Counting and inserting under one hold of the lock is what enforces the limit: with max_live
    // 2 and two live sessions, 2 < 2 fails and nothing is stored.
    if (SweepAndCount(session.Username, ended) < max_live) {
      Insert(id, session);
      stored = true;
    }
  }
  // Sessions swept on the way are announced even when the new one was refused.
  Tell(ended);
  return stored;
}

void MemorySessionStore::Insert(const std::string& id, const Session& session) {
  // A replaced session is not an end: the id lives on with the new one, and no one is told.
  if (const auto it = Sessions.find(id); it != Sessions.end()) Remove(it);
  const auto it = Sessions.emplace(id, session).first;
  // Points at the key inside the table, not at the id parameter, which may not outlive this call.
  const ById key = &it->first;
  // The pointer in the pair keeps sessions with the same expiry apart in the set.
  by_expiry_.emplace(session.Expires, key);
  by_user_id_[session.UserId].insert(key);
  ++per_username_[session.Username];
}

// Clears the index entries first, while key and session still refer to a node in the table; the
// extraction has to come last.
SessionStore::Ended MemorySessionStore::Remove(Table::iterator entry) {
  const ById key = &entry->first;
  const Session& session = entry->second;
  by_expiry_.erase({session.Expires, key});
  if (const auto sessions = by_user_id_.find(session.UserId); sessions != by_user_id_.end()) {
    sessions->second.erase(key);
    if (sessions->second.empty()) by_user_id_.erase(sessions);
  }
  if (const auto count = per_username_.find(session.Username); count != per_username_.end()) {
    if (--count->second <= 0) per_username_.erase(count);
  }
  auto node = Sessions.extract(entry);
  // An extracted node gives up its key as non-const, so both the id and the session are moved out
  // instead of copied.
  return {std::move(node.key()), std::move(node.mapped())};
}

void SessionStore::Tell(const std::vector<Ended>& ended) const {
  // Calling an empty std::function would throw, so a store without a listener stops here.
  if (!on_end_) return;
  for (const auto& [id, session] : ended) on_end_(id, session);
}

int MemorySessionStore::SweepAndCount(const std::string& username, std::vector<Ended>& ended) {
  const auto now = clock().Now();
  // Soonest expiry first: the sweep stops at the first live session.
  while (!by_expiry_.empty() && !IsLive(by_expiry_.begin()->first, now)) {
    // Remove also erases the first entry of by_expiry_, which is what moves the loop on.
    ended.push_back(Remove(Sessions.find(*by_expiry_.begin()->second)));
  }
  // Every session left is live.
  const auto count = per_username_.find(username);
  return count == per_username_.end() ? 0 : count->second;
}

std::size_t MemorySessionStore::size() const {
  std::shared_lock lock(mu);
  return Sessions.size();
}

std::unique_ptr<SessionStore> NewSessionStore(std::shared_ptr<const Clock> clock) {
  return std::make_unique<MemorySessionStore>(std::move(clock));
}

std::string randomID() {
  auto bytes = RandomBytes(32);
  if (!bytes) {
    // A weak or predictable session id would let anyone take over a session: stop instead.
    Log("session id:", bytes.error().message());
    std::abort();
  }
  return HexEncode(*bytes);
}

}  // namespace tovarel
