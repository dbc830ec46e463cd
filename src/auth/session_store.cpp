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
  Sessions.insert_or_assign(id, session);
  return {};
}

Result<std::optional<Session>> MemorySessionStore::Get(const std::string& id) const {
  const auto now = clock().Now();
  std::shared_lock lock(mu);
  const auto it = Sessions.find(id);
  if (it == Sessions.end() || !IsLive(it->second, now)) return std::optional<Session>();
  return std::optional<Session>(it->second);
}

Status MemorySessionStore::Delete(const std::string& id) {
  std::vector<Ended> ended;
  {
    std::unique_lock lock(mu);
    if (auto node = Sessions.extract(id))
      ended.emplace_back(std::move(node.key()), std::move(node.mapped()));
  }
  Tell(ended);
  return {};
}

Result<std::size_t> MemorySessionStore::DeleteUserSessions(const std::string& user_id) {
  std::vector<Ended> ended;
  {
    std::unique_lock lock(mu);
    for (auto it = Sessions.begin(); it != Sessions.end();) {
      if (it->second.UserId != user_id) {
        ++it;
        continue;
      }
      ended.emplace_back(it->first, std::move(it->second));
      it = Sessions.erase(it);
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
    if (SweepAndCount(session.Username, ended) < max_live) {
      Sessions.insert_or_assign(id, session);
      stored = true;
    }
  }
  Tell(ended);
  return stored;
}

void SessionStore::Tell(const std::vector<Ended>& ended) const {
  if (!on_end_) return;
  for (const auto& [id, session] : ended) on_end_(id, session);
}

int MemorySessionStore::SweepAndCount(const std::string& username, std::vector<Ended>& ended) {
  const auto now = clock().Now();
  int count = 0;
  for (auto it = Sessions.begin(); it != Sessions.end();) {
    if (!IsLive(it->second, now)) {
      ended.emplace_back(it->first, std::move(it->second));
      it = Sessions.erase(it);
      continue;
    }
    if (it->second.Username == username) ++count;
    ++it;
  }
  return count;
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
