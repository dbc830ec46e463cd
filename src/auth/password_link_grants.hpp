#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "redis/redis_client.hpp"

namespace tovarel {

// Which accounts the password pages open for. By default the sealed id of an account is enough.
// When strict, it opens them only while something the server issued for that account is live: the
// redirect of a "Draft" sign-in (kSignInRedirectLifetime), or an activation link that was opened
// (until the link's own expiry). Grants live in this process, or, given a Redis client, in Redis
// for every instance (<prefix>password-link:<account>, the grant's end in wall-clock milliseconds,
// expiring with it); in memory, after a restart the user signs in or opens the link again.
// Thread-safe. With Redis, a call that cannot reach it answers kUnavailable.
class PasswordLinkGrants {
 public:
  static constexpr std::chrono::minutes kSignInRedirectLifetime{15};

  PasswordLinkGrants(std::shared_ptr<const Clock> clock, bool strict,
                     std::shared_ptr<redis::RedisClient> redis = nullptr,
                     std::string prefix = "tovarel:");
  PasswordLinkGrants(const PasswordLinkGrants&) = delete;
  PasswordLinkGrants& operator=(const PasswordLinkGrants&) = delete;

  bool strict() const { return strict_; }
  // Lets the pages open for the account (canonical id text) until then, or longer if it already
  // may. Nothing is kept unless strict.
  Status Grant(const std::string& account, Clock::TimePoint until);
  // Always true unless strict; then true while a grant for the account is live.
  Result<bool> Opens(const std::string& account) const;
  // The account's password is set: its grant is spent.
  Status Revoke(const std::string& account);

  std::size_t size() const;  // grants held in memory, expired ones included

 private:
  void SweepIfGrown(Clock::TimePoint now);  // needs mu_

  const std::shared_ptr<const Clock> clock_;
  const bool strict_;
  const std::shared_ptr<redis::RedisClient> redis_;
  const std::string prefix_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Clock::TimePoint> live_until_;  // guarded by mu_
  std::size_t next_sweep_at_ = 1024;                              // guarded by mu_
};

}  // namespace tovarel
