/*
 * Keeps each session as a Redis hash, with its id also in a set per user name, a set per user id
 * and a sorted set of expiry times, so that limits, counts and ending a user's sessions need no
 * scan of the keys. Changes go through scripts, which keep the hash and its indexes in step. The
 * sets can still hold ids whose session has expired or changed owner, so the scripts that walk
 * them check the hash before trusting an id. Ending a session publishes it from within the script,
 * then TellEnded passes it to Tell in this process.
 */
#include "auth/redis_session_store.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "auth/wall_milliseconds.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "redis/reply_integer.hpp"

namespace tovarel {

namespace {

using redis::RedisReply;
using redis::RedisScript;
using std::chrono::milliseconds;

// KEYS: session, account set, user set, expiry index. ARGV: id, now_ms, max_live (-1: no limit),
// expires_ms, user_id, username, role, group_id, prefix.
// Counts the live sessions of the account, dropping ids whose session is gone or expired, and
// stores the new one when the count is below max_live. Gives 1 when stored, 0 at the limit.
const RedisScript kAdd(R"lua(
local now = tonumber(ARGV[2])
local max_live = tonumber(ARGV[3])
local expires = tonumber(ARGV[4])
local live = 0
for _, sid in ipairs(redis.call('SMEMBERS', KEYS[2])) do
  local found = redis.call('HMGET', ARGV[9] .. 'session:' .. sid, 'expires_ms', 'username')
  if found[1] and tonumber(found[1]) >= now and found[2] == ARGV[6] then
    if sid ~= ARGV[1] then live = live + 1 end
  else
    redis.call('SREM', KEYS[2], sid)
    -- A session that lives on under another account keeps its place in the index.
    if not found[1] or tonumber(found[1]) < now then redis.call('ZREM', KEYS[4], sid) end
  end
end
if max_live >= 0 and live >= max_live then return 0 end
redis.call('DEL', KEYS[1])
redis.call('HSET', KEYS[1], 'user_id', ARGV[5], 'username', ARGV[6], 'role', ARGV[7],
           'group_id', ARGV[8], 'expires_ms', ARGV[4])
local ttl = expires - now
if ttl < 1 then ttl = 1 end
redis.call('PEXPIRE', KEYS[1], ttl)
for _, set in ipairs({KEYS[2], KEYS[3]}) do
  redis.call('SADD', set, ARGV[1])
  if redis.call('PTTL', set) < ttl then redis.call('PEXPIRE', set, ttl) end
end
redis.call('ZADD', KEYS[4], expires, ARGV[1])
redis.call('ZREMRANGEBYSCORE', KEYS[4], '-inf', '(' .. now)
return 1
)lua");

// KEYS: expiry index. ARGV: prefix, channel, origin, then the ids to end.
// Deletes each session that is still there, takes it out of its sets, and publishes its end.
// Gives, per ended session: id, user_id, username, role, group_id, expires_ms.
const RedisScript kEnd(R"lua(
local ended = {}
for i = 4, #ARGV do
  local sid = ARGV[i]
  local key = ARGV[1] .. 'session:' .. sid
  local f = redis.call('HMGET', key, 'user_id', 'username', 'role', 'group_id', 'expires_ms')
  if f[1] then
    redis.call('DEL', key)
    redis.call('SREM', ARGV[1] .. 'account-sessions:' .. f[2], sid)
    redis.call('SREM', ARGV[1] .. 'user-sessions:' .. f[1], sid)
    redis.call('ZREM', KEYS[1], sid)
    redis.call('PUBLISH', ARGV[2],
               cjson.encode({session = sid, user = f[1], origin = ARGV[3]}))
    table.insert(ended, {sid, f[1], f[2], f[3], f[4], f[5]})
  end
end
return ended
)lua");

// KEYS: user set, expiry index. ARGV: prefix, channel, origin, user id.
// Ends every session of the account, as kEnd does; an id whose session now belongs to another
// account (replaced by Set) is only dropped from the set.
const RedisScript kEndUser(R"lua(
local ended = {}
for _, sid in ipairs(redis.call('SMEMBERS', KEYS[1])) do
  local key = ARGV[1] .. 'session:' .. sid
  local f = redis.call('HMGET', key, 'user_id', 'username', 'role', 'group_id', 'expires_ms')
  if f[1] == ARGV[4] then
    redis.call('DEL', key)
    redis.call('SREM', ARGV[1] .. 'account-sessions:' .. f[2], sid)
    redis.call('PUBLISH', ARGV[2],
               cjson.encode({session = sid, user = f[1], origin = ARGV[3]}))
    table.insert(ended, {sid, f[1], f[2], f[3], f[4], f[5]})
    redis.call('ZREM', KEYS[2], sid)
  end
end
redis.call('DEL', KEYS[1])
return ended
)lua");

// KEYS: account set, expiry index. ARGV: now_ms, prefix, username.
const RedisScript kCount(R"lua(
local now = tonumber(ARGV[1])
local live = 0
for _, sid in ipairs(redis.call('SMEMBERS', KEYS[1])) do
  local found = redis.call('HMGET', ARGV[2] .. 'session:' .. sid, 'expires_ms', 'username')
  if found[1] and tonumber(found[1]) >= now and found[2] == ARGV[3] then
    live = live + 1
  else
    redis.call('SREM', KEYS[1], sid)
    if not found[1] or tonumber(found[1]) < now then redis.call('ZREM', KEYS[2], sid) end
  end
end
return live
)lua");

}  // namespace

RedisSessionStore::RedisSessionStore(std::shared_ptr<const Clock> clock,
                                     std::shared_ptr<redis::RedisClient> redis, std::string prefix)
    : SessionStore(std::move(clock)), redis_(std::move(redis)), prefix_(std::move(prefix)) {
  // This id goes out as the origin of each published ending, which lets a receiver tell which
  // store ended the session. Eight random bytes make 16 hex digits.
  auto bytes = RandomBytes(8);
  instance_ = bytes ? HexEncode(*bytes) : "instance";
}

Status RedisSessionStore::Set(const std::string& id, const Session& session) {
  // A limit of -1 turns the script's check off, so it stores the session whatever the count, and
  // the bool in a good reply needs no look.
  auto stored = SetWithinLimit(id, session, -1);
  if (!stored) return stored.error();
  return {};
}

// Counting and storing share one script, so two sign-ins at once cannot both take the last place.
// With max_live 2, one other live session lets this one in, and two give false with nothing
// stored. The id being stored is not counted against itself, so replacing a session does not use
// up a place; a max_live of 0 refuses every session.
Result<bool> RedisSessionStore::SetWithinLimit(const std::string& id, const Session& session,
                                               int max_live) {
  const std::int64_t now = WallMilliseconds(clock());
  // Expires is on the store's clock, so the time left is carried over to wall milliseconds, which
  // other instances can read. If it is already past, the script still sets a lifetime of 1 ms, as
  // PEXPIRE with zero or less would delete the key at once.
  const std::int64_t expires =
      now + std::chrono::duration_cast<milliseconds>(session.Expires - clock().Now()).count();
  // The two sets get their lifetime extended to this session's when theirs is shorter, so that
  // they outlast their longest-lived member. If the id belonged to another user before, that
  // user's sets keep it; the owner checks in kAdd, kCount and kEndUser stop it from counting or
  // being ended there.
  auto reply =
      redis_->Run(kAdd,
                  {prefix_ + "session:" + id, prefix_ + "account-sessions:" + session.Username,
                   prefix_ + "user-sessions:" + session.UserId, prefix_ + "session-expiry"},
                  {id, std::to_string(now), std::to_string(max_live), std::to_string(expires),
                   session.UserId, session.Username, session.Role, session.GroupId, prefix_});
  if (!reply) return reply.error();
  // False means that the limit was reached; a Redis failure has already been returned as an error.
  return reply->integer == 1;
}

Result<std::optional<Session>> RedisSessionStore::Get(const std::string& id) const {
  auto reply = redis_->Command({"HGETALL", prefix_ + "session:" + id});
  if (!reply) return reply.error();
  Session session;
  // Stays -1 when the field is missing or not a number, which the check below treats as no
  // session. A missing key takes the same way, as its reply has no fields.
  std::int64_t expires_ms = -1;
  const auto& fields = reply->elements;
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    const std::string& name = fields[i].text;
    const std::string& value = fields[i + 1].text;
    const auto number = redis::ReplyInteger(fields[i + 1]);
    if (name == "user_id")
      session.UserId = value;
    else if (name == "username")
      session.Username = value;
    else if (name == "role")
      session.Role = value;
    else if (name == "group_id")
      session.GroupId = value;
    else if (name == "expires_ms")
      expires_ms = number.value_or(-1);
  }
  const std::int64_t now = WallMilliseconds(clock());
  // The expiry is checked here as well as by Redis, whose own clock decides when the key goes. A
  // session is still live at exactly expires_ms, as in the scripts, which test for >= now.
  if (expires_ms < 0 || session.UserId.empty() || now > expires_ms) return std::optional<Session>();
  // With expires_ms 60000 above now, Expires becomes one minute from now on the store's clock.
  session.Expires = clock().Now() + milliseconds(expires_ms - now);
  return std::optional<Session>(std::move(session));
}

// Turns the rows given by kEnd and kEndUser back into sessions and reports them through Tell. By
// then the script has removed them from Redis, so whoever is told finds them gone. An error
// returns before Tell, so no ending is reported for a script that failed.
Result<std::vector<SessionStore::Ended>> RedisSessionStore::TellEnded(
    const Result<RedisReply>& reply) const {
  if (!reply) return reply.error();
  std::vector<SessionStore::Ended> ended;
  const std::int64_t now = WallMilliseconds(clock());
  for (const auto& row : reply->elements) {
    // The fields are taken by position up to index 5, so a shorter row is skipped rather than read
    // out of bounds.
    if (row.elements.size() < 6) continue;
    // The order follows the scripts' rows: id, user_id, username, role, group_id, expires_ms. An
    // unreadable expiry falls back to now, which makes the difference zero and Expires the present
    // moment.
    Session session{
        .UserId = row.elements[1].text,
        .Username = row.elements[2].text,
        .Role = row.elements[3].text,
        .Expires =
            clock().Now() + milliseconds(redis::ReplyInteger(row.elements[5]).value_or(now) - now),
        .GroupId = row.elements[4].text};
    ended.emplace_back(row.elements[0].text, std::move(session));
  }
  Tell(ended);
  return ended;
}

Status RedisSessionStore::Delete(const std::string& id) {
  // An id with no session gives an empty list, so deleting twice succeeds and the second call
  // publishes nothing.
  auto ended = TellEnded(redis_->Run(kEnd, {prefix_ + "session-expiry"},
                                     {prefix_, std::string(kSessionEndedChannel), instance_, id}));
  if (!ended) return ended.error();
  return {};
}

Result<std::size_t> RedisSessionStore::DeleteUserSessions(const std::string& user_id) {
  // The script reads the user's set and ends its sessions in one step, so a session stored
  // meanwhile by another instance comes either before it and is ended, or after it and stays.
  auto ended = TellEnded(
      redis_->Run(kEndUser, {prefix_ + "user-sessions:" + user_id, prefix_ + "session-expiry"},
                  {prefix_, std::string(kSessionEndedChannel), instance_, user_id}));
  if (!ended) return ended.error();
  // Counts the sessions really ended: ids in the set whose session had expired or passed to
  // another user are left out.
  return ended->size();
}

Result<int> RedisSessionStore::CountActiveLogin(const std::string& username) {
  // Counting also tidies up. If the set holds three ids, one expired and one now stored under
  // another user name, both leave the set and 1 is returned; the second keeps its place in the
  // expiry index because it is still live.
  auto reply =
      redis_->Run(kCount, {prefix_ + "account-sessions:" + username, prefix_ + "session-expiry"},
                  {std::to_string(WallMilliseconds(clock())), prefix_, username});
  if (!reply) return reply.error();
  return static_cast<int>(reply->integer);
}

std::size_t RedisSessionStore::size() const {
  // Expired ids can linger in the index until a script removes them, so the count starts at now.
  // That bound is inclusive, since a session ending this very millisecond is still live.
  auto reply = redis_->Command(
      {"ZCOUNT", prefix_ + "session-expiry", std::to_string(WallMilliseconds(clock())), "+inf"});
  // A failed call gives 0, so a zero here does not prove that there are no sessions.
  return reply ? static_cast<std::size_t>(std::max<std::int64_t>(reply->integer, 0)) : 0;
}

}  // namespace tovarel
