#pragma once

#include <memory>
#include <string>

#include "auth/session_store.hpp"
#include "redis/redis_client.hpp"

namespace tovarel {

// The channel on which a RedisSessionStore announces every session that it ends by Delete or
// DeleteUserSessions, so that each instance can close that session's pages. The message is a JSON
// object: {"session":"<session id>","user":"<UserId>","origin":"<instance id>"}, where origin
// names the store (one per process) that ended it. Expiry is not announced.
inline constexpr std::string_view kSessionEndedChannel = "tovarel:session-ended";

// The sessions of every instance in one Redis:
//   <prefix>session:<id>            a hash (user_id, username, role, group_id, expires_ms) that
//                                   expires with the session (the key's own expiry)
//   <prefix>account-sessions:<name> the ids of the account's sessions, by the stored user name:
//                                   the device count
//   <prefix>user-sessions:<user id> the same ids by account id: what DeleteUserSessions ends
//   <prefix>session-expiry          every id scored by its expiry: the live count for metrics
// expires_ms is wall-clock milliseconds, so instances on several machines agree on it. Each
// change is one Lua script, so the device limit holds across instances; the end of a session is
// published in the same script.
class RedisSessionStore final : public SessionStore {
 public:
  RedisSessionStore(std::shared_ptr<const Clock> clock, std::shared_ptr<redis::RedisClient> redis,
                    std::string prefix = "tovarel:");

  Status Set(const std::string& id, const Session& session) override;
  Result<std::optional<Session>> Get(const std::string& id) const override;
  Status Delete(const std::string& id) override;
  Result<std::size_t> DeleteUserSessions(const std::string& user_id) override;
  Result<int> CountActiveLogin(const std::string& username) override;
  Result<bool> SetWithinLimit(const std::string& id, const Session& session, int max_live) override;
  bool remote() const override { return true; }
  std::size_t size() const override;  // live sessions in Redis; 0 when it cannot be asked

  const std::string& instance() const { return instance_; }

 private:
  // Reads the sessions that a script ended and tells the listener of them.
  Result<std::vector<Ended>> TellEnded(const Result<redis::RedisReply>& reply) const;

  std::shared_ptr<redis::RedisClient> redis_;
  std::string prefix_;
  std::string instance_;  // this store's name in the events it publishes
};

}  // namespace tovarel
