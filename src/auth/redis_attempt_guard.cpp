/*
 * Counts failed attempts per address in Redis and blocks an address once a run of them reaches
 * kThreshold, so that instances using the same prefix share counts and blocks. RegisterFail and
 * RegisterSuccess change the address's hash through scripts, which Redis runs atomically, so
 * concurrent attempts lose no count. IsBlocked and Record read that hash, while BlockedNow reads a
 * sorted set of block ends. The times are wall-clock milliseconds supplied by the calling
 * instance, not by Redis.
 */
#include <algorithm>
#include <chrono>
#include <utility>

#include "auth/security_guard.hpp"
#include "auth/wall_milliseconds.hpp"
#include "redis/reply_integer.hpp"

namespace tovarel {

namespace {

using redis::RedisScript;
using std::chrono::milliseconds;

// KEYS: the address's record, the blocked index. ARGV: now_ms, account, ip, run window ms,
// threshold, block ms.
// One failure, as MemoryAttemptGuard::RegisterFail counts it. The record then expires once it
// can no longer affect a decision: after the run window from this failure and after the block.
// Gives 1 when the failure began a block.
const RedisScript kFail(R"lua(
local now = tonumber(ARGV[1])
local window = tonumber(ARGV[4])
local f = redis.call('HMGET', KEYS[1], 'last_ms', 'blocked_to_ms')
local last = tonumber(f[1])
local blocked_to = tonumber(f[2])
local count
if last and now - last <= window then
  count = redis.call('HINCRBY', KEYS[1], 'count', 1)
  redis.call('HINCRBY', KEYS[1], 'a:' .. ARGV[2], 1)
else
  redis.call('DEL', KEYS[1])
  if blocked_to then redis.call('HSET', KEYS[1], 'blocked_to_ms', blocked_to) end
  redis.call('HSET', KEYS[1], 'count', 1, 'a:' .. ARGV[2], 1)
  count = 1
end
redis.call('HSET', KEYS[1], 'last_ms', now)
local began = 0
if count >= tonumber(ARGV[5]) then
  if not blocked_to or now >= blocked_to then began = 1 end
  blocked_to = now + tonumber(ARGV[6])
  redis.call('HSET', KEYS[1], 'blocked_to_ms', blocked_to)
  redis.call('ZADD', KEYS[2], blocked_to, ARGV[3])
  redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', '(' .. now)
end
local keep_until = now + window
if blocked_to and blocked_to > keep_until then keep_until = blocked_to end
redis.call('PEXPIRE', KEYS[1], keep_until - now + 1)
return began
)lua");

// KEYS: the address's record. ARGV: account.
// Takes back the failures against the account; forgets the address when none are left.
const RedisScript kSuccess(R"lua(
if redis.call('EXISTS', KEYS[1]) == 0 then return 0 end
local own = redis.call('HGET', KEYS[1], 'a:' .. ARGV[1])
if own then
  redis.call('HINCRBY', KEYS[1], 'count', -tonumber(own))
  redis.call('HDEL', KEYS[1], 'a:' .. ARGV[1])
end
for _, field in ipairs(redis.call('HKEYS', KEYS[1])) do
  if string.sub(field, 1, 2) == 'a:' then return 1 end
end
redis.call('DEL', KEYS[1])
return 0
)lua");

}  // namespace

RedisAttemptGuard::RedisAttemptGuard(std::shared_ptr<const Clock> clock,
                                     std::shared_ptr<redis::RedisClient> redis, std::string prefix)
    : clock_(std::move(clock)), redis_(std::move(redis)), prefix_(std::move(prefix)) {}

Result<bool> RedisAttemptGuard::IsBlocked(const std::string& ip) const {
  auto blocked_to = redis_->Command({"HGET", Key(ip), "blocked_to_ms"});
  if (!blocked_to) return blocked_to.error();
  const auto until = redis::ReplyInteger(*blocked_to);
  // No record, or a record without a block, gives no number and so means not blocked. The end
  // itself is already free, which matches kFail: a block-worthy failure at that millisecond begins
  // a new block.
  return until && WallMilliseconds(*clock_) < *until;
}

Status RedisAttemptGuard::RegisterFail(const std::string& ip, const std::string& account) {
  // Counted before Redis is asked, so the failure is tallied even when the script cannot run.
  failures_.Add();
  // Were kThreshold 3, failures close together would count 1, 2, 3: the third begins a block and
  // gives 1, and a fourth during the block moves its end later but gives 0. A failure after the
  // run window restarts the count at 1, yet carries over the stored block end, so a pause does not
  // cut a long block short.
  auto began =
      redis_->Run(kFail, {Key(ip), prefix_ + "blocked"},
                  {std::to_string(WallMilliseconds(*clock_)), account, ip,
                   std::to_string(std::chrono::duration_cast<milliseconds>(kRunWindow).count()),
                   std::to_string(kThreshold),
                   std::to_string(std::chrono::duration_cast<milliseconds>(kBlockLength).count())});
  if (!began) return began.error();
  if (began->integer == 1) blocks_.Add();
  return {};
}

Status RedisAttemptGuard::RegisterSuccess(const std::string& ip, const std::string& account) {
  // If 5 failures are held and 2 were against this account, 3 remain and any block stays. If all 5
  // were its own, the whole record goes, its block end included.
  auto done = redis_->Run(kSuccess, {Key(ip)}, {account});
  if (!done) return done.error();
  return {};
}

Result<std::optional<SecurityGuard>> RedisAttemptGuard::Record(const std::string& ip) const {
  auto reply = redis_->Command({"HGETALL", Key(ip)});
  if (!reply) return reply.error();
  // HGETALL answers a missing key with an empty list, which here means no record rather than an
  // error.
  if (reply->elements.empty()) return std::optional<SecurityGuard>();
  // Both clocks are read once, so that the record's times are shifted by the same amount and keep
  // their distances.
  const std::int64_t now_ms = WallMilliseconds(*clock_);
  const auto now = clock_->Now();
  // A stored time 5000 ms before now_ms becomes now minus five seconds on the clock's own scale.
  const auto at = [&](std::int64_t ms) { return now + milliseconds(ms - now_ms); };
  SecurityGuard record;
  const auto& fields = reply->elements;
  // The reply alternates names and values; the bound on i + 1 keeps an unpaired last element from
  // being read past the end.
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    const std::string& name = fields[i].text;
    const std::int64_t value = redis::ReplyInteger(fields[i + 1]).value_or(0);
    if (name == "count") {
      record.Count = value;
    } else if (name == "last_ms") {
      record.LastTry = at(value);
    } else if (name == "blocked_to_ms") {
      record.BlockedTo = at(value);
    } else if (name.rfind("a:", 0) == 0) {
      // The "a:" prefix keeps account names apart from the record's own fields: an account called
      // "count" is stored as "a:count".
      record.FailuresByAccount[name.substr(2)] = value;
    }
  }
  return std::optional<SecurityGuard>(std::move(record));
}

std::size_t RedisAttemptGuard::BlockedNow() const {
  // A block ends when its time is past: count only those still running.
  auto reply = redis_->Command(
      {"ZCOUNT", prefix_ + "blocked", "(" + std::to_string(WallMilliseconds(*clock_)), "+inf"});
  // A failed call reads as 0, since this figure has no way to carry an error. The clamp comes
  // before the cast because a negative number would turn into a huge unsigned one.
  return reply ? static_cast<std::size_t>(std::max<std::int64_t>(reply->integer, 0)) : 0;
}

}  // namespace tovarel
