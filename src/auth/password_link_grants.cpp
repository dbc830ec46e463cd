/*
 * Remembers, per account, the time until which the password pages open for it, in Redis when a
 * client was given and otherwise in a map under mu_. Grant can move that time later but not
 * earlier, Opens compares it with the clock, and Revoke removes it. Without strict, Grant stores
 * nothing and Opens says yes without looking. The Redis script compares and writes in one atomic
 * step, so instances that grant at once cannot shorten each other's grant.
 */
#include "auth/password_link_grants.hpp"

#include <algorithm>
#include <utility>

#include "auth/wall_milliseconds.hpp"
#include "redis/reply_integer.hpp"

namespace tovarel {

namespace {

// KEYS: the grant. ARGV: now_ms, until_ms. Keeps the later end of the two.
const redis::RedisScript kGrant(R"lua(
local now = tonumber(ARGV[1])
local until_ms = tonumber(ARGV[2])
local held = tonumber(redis.call('GET', KEYS[1]))
if held and held >= until_ms then return 0 end
if until_ms < now then return 0 end
redis.call('SET', KEYS[1], until_ms, 'PX', until_ms - now + 1)
return 1
)lua");

}  // namespace

PasswordLinkGrants::PasswordLinkGrants(std::shared_ptr<const Clock> clock, bool strict,
                                       std::shared_ptr<redis::RedisClient> redis,
                                       std::string prefix)
    : clock_(std::move(clock)),
      strict_(strict),
      redis_(std::move(redis)),
      prefix_(std::move(prefix)) {}

Status PasswordLinkGrants::Grant(const std::string& account, Clock::TimePoint until) {
  if (!strict_) return {};
  if (redis_) {
    const std::int64_t now = WallMilliseconds(*clock_);
    // The time left is measured on clock_ and added to the wall time, which other instances can
    // compare with theirs: 15 minutes left gives now + 900000.
    const std::int64_t until_ms =
        now + std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_->Now()).count();
    auto granted = redis_->Run(kGrant, {prefix_ + "password-link:" + account},
                               {std::to_string(now), std::to_string(until_ms)});
    if (!granted) return granted.error();
    // The script's 0 is a success too: a grant at least as long is already held, or this one has
    // already ended.
    return {};
  }
  const std::lock_guard lock(mu_);
  const auto [found, added] = live_until_.try_emplace(account, until);
  // try_emplace leaves an existing entry untouched, so the later end has to be chosen here.
  if (!added) found->second = std::max(found->second, until);
  SweepIfGrown(clock_->Now());
  return {};
}

Result<bool> PasswordLinkGrants::Opens(const std::string& account) const {
  if (!strict_) return true;
  if (redis_) {
    auto held = redis_->Command({"GET", prefix_ + "password-link:" + account});
    if (!held) return held.error();
    const auto until_ms = redis::ReplyInteger(*held);
    return until_ms && WallMilliseconds(*clock_) <= *until_ms;
  }
  const std::lock_guard lock(mu_);
  const auto found = live_until_.find(account);
  return found != live_until_.end() && clock_->Now() <= found->second;
}

Status PasswordLinkGrants::Revoke(const std::string& account) {
  if (redis_) {
    if (!strict_) return {};
    auto gone = redis_->Command({"DEL", prefix_ + "password-link:" + account});
    if (!gone) return gone.error();
    return {};
  }
  const std::lock_guard lock(mu_);
  live_until_.erase(account);
  return {};
}

std::size_t PasswordLinkGrants::size() const {
  const std::lock_guard lock(mu_);
  return live_until_.size();
}

// Sweeps when the table has doubled since the last sweep, so each grant pays a constant share of
// the sweeps on average and the table stays as large as the set of live grants.
void PasswordLinkGrants::SweepIfGrown(Clock::TimePoint now) {
  if (live_until_.size() < next_sweep_at_) return;
  // An entry ending exactly now stays, because Opens still accepts that instant.
  std::erase_if(live_until_, [&](const auto& entry) { return now > entry.second; });
  // With 1500 entries left the next sweep comes at 3000; with 100 left, at the floor of 1024.
  next_sweep_at_ = std::max<std::size_t>(1024, 2 * live_until_.size());
}

}  // namespace tovarel
