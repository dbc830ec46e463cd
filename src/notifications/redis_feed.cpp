#include "notifications/redis_feed.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

#include "base/hex.hpp"
#include "base/logger.hpp"
#include "base/random.hpp"
#include "notifications/stop_pause.hpp"
#include "redis/redis_connection.hpp"
#include "redis/redis_script.hpp"

namespace tovarel {
namespace {

using namespace std::chrono_literals;

// Appends one entry (kind "m", a message, or "j", a join) under the id "ms-n" with n under 1000,
// ms being Redis's clock (or the last id's, should that be ahead), then drops the oldest entries
// past the bounds. Each entry also carries its count in the stream's life ("c"), so that a reader
// knows when entries left before it read them.
//   KEYS: the stream, its state hash (last id, entries counted, messages and their bytes kept)
//   ARGV: kind, user ("" for every page), data, most messages, most age in ms, most bytes,
//         most entries
const redis::RedisScript kAppend(R"lua(
local stream, state = KEYS[1], KEYS[2]
local now = redis.call('TIME')
local ms = tonumber(now[1]) * 1000 + math.floor(tonumber(now[2]) / 1000)
local n = 0
local last = redis.call('HGET', state, 'last')
if last then
  local last_ms, last_n = string.match(last, '^(%d+)-(%d+)$')
  last_ms, last_n = tonumber(last_ms), tonumber(last_n)
  if ms <= last_ms then
    ms, n = last_ms, last_n + 1
    if n >= 1000 then ms, n = ms + 1, 0 end
  end
end
local id = string.format('%d-%d', ms, n)
local count = redis.call('HINCRBY', state, 'count', 1)
redis.call('XADD', stream, id, 'k', ARGV[1], 'u', ARGV[2], 'd', ARGV[3], 'c', count)
redis.call('HSET', state, 'last', id)
if ARGV[1] == 'm' then
  redis.call('HINCRBY', state, 'messages', 1)
  redis.call('HINCRBY', state, 'bytes', #ARGV[3])
end
local messages = tonumber(redis.call('HGET', state, 'messages') or '0')
local bytes = tonumber(redis.call('HGET', state, 'bytes') or '0')
local max_messages, oldest = tonumber(ARGV[4]), ms - tonumber(ARGV[5])
local max_bytes, max_entries = tonumber(ARGV[6]), tonumber(ARGV[7])
while true do
  local first = redis.call('XRANGE', stream, '-', '+', 'COUNT', 1)[1]
  if not first then break end
  local first_ms = tonumber(string.match(first[1], '^(%d+)'))
  if messages <= max_messages and bytes <= max_bytes and first_ms >= oldest and
     redis.call('XLEN', stream) <= max_entries then
    break
  end
  redis.call('XDEL', stream, first[1])
  if first[2][2] == 'm' then
    messages = redis.call('HINCRBY', state, 'messages', -1)
    bytes = redis.call('HINCRBY', state, 'bytes', -#first[2][6])
  end
end
return id
)lua");

// The stream carries the messages to the instances too: it keeps at least this much.
constexpr std::size_t kLeastMessages = 1'000;
constexpr std::chrono::seconds kLeastAge{60};
// Joins ride along; past this many entries beyond the messages the oldest go, whatever they are.
constexpr std::size_t kJoinRoom = 10'000;
// Joins waiting while Redis is away; past this many the oldest news is dropped.
constexpr std::size_t kMostQueuedJoins = 10'000;
constexpr int kReadCount = 1'000;  // entries per read

// A field's value in an entry's flat list of fields and values.
const std::string* Field(const redis::RedisReply& fields, std::string_view name) {
  for (std::size_t i = 0; i + 1 < fields.elements.size(); i += 2) {
    if (fields.elements[i].text == name) return &fields.elements[i + 1].text;
  }
  return nullptr;
}

template <typename Number>
std::optional<Number> WholeNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string InstanceName() {
  auto bytes = RandomBytes(8);
  return bytes ? HexEncode(*bytes) : Uuid::NewRandom().ToString();
}

}  // namespace

std::optional<std::uint64_t> SeqOfStreamId(std::string_view id) {
  const auto dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto ms = WholeNumber<std::uint64_t>(id.substr(0, dash));
  const auto n = WholeNumber<std::uint64_t>(id.substr(dash + 1));
  if (!ms || !n || *n >= 1000 || *ms > (std::uint64_t{1} << 53) / 1000) return std::nullopt;
  return *ms * 1000 + *n;
}

RedisFeed::RedisFeed(std::shared_ptr<redis::RedisClient> client, SocketRegistry& registry,
                     Options options)
    : client_(std::move(client)),
      registry_(registry),
      options_(std::move(options)),
      instance_(InstanceName()) {}

RedisFeed::~RedisFeed() {
  // Both threads stop before the members they use go.
  reader_ = {};
  join_publisher_ = {};
}

Result<redis::RedisReply> RedisFeed::Append(std::string_view kind, std::string_view user,
                                            std::string_view data) {
  const ReplayLog::Limits& bounds = options_.bounds;
  const std::size_t messages = std::max(bounds.messages, kLeastMessages);
  const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max<std::chrono::seconds>(bounds.age, kLeastAge));
  return client_->Run(kAppend, {options_.key, options_.key + ":state"},
                      {std::string(kind), std::string(user), std::string(data),
                       std::to_string(messages), std::to_string(age.count()),
                       std::to_string(bounds.bytes), std::to_string(messages + kJoinRoom)});
}

Status RedisFeed::Publish(const std::optional<Uuid>& user, const std::string& frame) {
  auto appended = Append("m", user ? user->ToString() : "", frame);
  if (!appended) return appended.error();
  return {};
}

void RedisFeed::Joined(const Uuid& user, std::uint64_t join) {
  {
    std::lock_guard lock(joins_mu_);
    if (joins_.size() >= kMostQueuedJoins) joins_.pop_front();
    joins_.push_back(Join{user, join});
  }
  joins_ready_.notify_one();
}

Status RedisFeed::Start() {
  // What the stream holds now, a part at a time, before any page joins here.
  for (;;) {
    auto reply = client_->Command(
        {"XREAD", "COUNT", std::to_string(kReadCount), "STREAMS", options_.key, last_id_});
    if (!reply)
      return Error("reading the live notifications from Redis: " + reply.error().message(),
                   reply.error().kind());
    if (reply->nil()) break;
    const std::string before = last_id_;
    Take(*reply);
    if (last_id_ == before) break;
  }
  reader_ = std::jthread([this](std::stop_token stop) { Read(stop); });
  join_publisher_ = std::jthread([this](std::stop_token stop) { PublishJoins(stop); });
  return {};
}

void RedisFeed::Take(const redis::RedisReply& reply) {
  // [[key, [[id, [field, value, ...]], ...]]]
  for (const auto& stream : reply.elements) {
    if (stream.elements.size() != 2) continue;
    for (const auto& entry : stream.elements[1].elements) {
      if (entry.elements.size() != 2) continue;
      last_id_ = entry.elements[0].text;
      const auto seq = SeqOfStreamId(last_id_);
      const auto* kind = Field(entry.elements[1], "k");
      const auto* user = Field(entry.elements[1], "u");
      const auto* data = Field(entry.elements[1], "d");
      const auto* count = Field(entry.elements[1], "c");
      if (!seq || !kind || !user || !data || !count) continue;  // not written by kAppend
      // Entries missing before this one left the stream before they were read here (or Redis
      // lost them): a page whose position is older is told of a gap.
      const auto counted = WholeNumber<std::uint64_t>(*count).value_or(0);
      if (counted != counted_ + 1) {
        if (counted_ != 0) {
          Log("live notifications: entries of the Redis stream left before this instance read "
              "them; pages that come back from before",
              last_id_, "are told of a gap");
        }
        registry_.Lost(*seq - 1);
      }
      counted_ = counted;
      if (*kind == "m") {
        auto text = std::make_shared<const std::string>(*data);
        if (user->empty()) {
          registry_.Deliver(*seq, std::nullopt, std::move(text));
        } else if (const auto to = Uuid::Parse(*user)) {
          registry_.Deliver(*seq, *to, std::move(text));
        }
      } else if (*kind == "j") {
        const auto to = Uuid::Parse(*user);
        const auto colon = data->rfind(':');
        if (!to || colon == std::string::npos) continue;
        std::optional<std::uint64_t> ours;
        if (std::string_view(*data).substr(0, colon) == instance_) {
          ours = WholeNumber<std::uint64_t>(std::string_view(*data).substr(colon + 1));
          if (!ours) continue;
        }
        registry_.JoinedInOrder(*to, ours);
      }
    }
  }
}

void RedisFeed::Read(const std::stop_token& stop) {
  const auto& options = client_->options();
  // Each read waits up to a second for new entries, so that a stop is seen within one.
  const std::vector<std::string> read_more = {
      "XREAD", "COUNT", std::to_string(kReadCount), "BLOCK", "1000", "STREAMS", options_.key};
  std::unique_ptr<redis::RedisConnection> connection;
  std::chrono::milliseconds delay{0};
  bool down = false;
  while (!stop.stop_requested()) {
    Result<redis::RedisReply> reply = Error("not connected", Error::Kind::kUnavailable);
    if (!connection || connection->broken()) {
      auto opened =
          redis::RedisConnection::Open(options.url, options.connect_timeout, 1000ms + 4000ms);
      if (opened) {
        connection = std::move(*opened);
      } else {
        reply = opened.error();
      }
    }
    if (connection && !connection->broken()) {
      std::vector<std::string> command = read_more;
      command.push_back(last_id_);
      reply = connection->Command(command);
    }
    if (!reply) {
      if (!down) {
        Log("live notifications: cannot read the Redis stream:", reply.error().message(),
            "- the pages stay open and receive again once it returns; retrying with back-off");
        down = true;
      }
      delay = std::clamp(delay * 2, options.retry_first, options.retry_max);
      PauseUnlessStopped(stop, delay);
      continue;
    }
    if (down) {
      Log("live notifications: reading the Redis stream again after", last_id_);
      down = false;
      delay = 0ms;
    }
    if (!reply->nil()) Take(*reply);
  }
}

void RedisFeed::PublishJoins(const std::stop_token& stop) {
  std::unique_lock lock(joins_mu_);
  while (!stop.stop_requested()) {
    if (!joins_ready_.wait(lock, stop, [&] { return !joins_.empty(); })) break;
    const Join next = joins_.front();
    lock.unlock();
    const auto appended =
        Append("j", next.user.ToString(), instance_ + ":" + std::to_string(next.number));
    lock.lock();
    // The queue's front is still next unless it overflowed meanwhile.
    const bool front = !joins_.empty() && joins_.front().number == next.number;
    if (appended) {
      if (front) joins_.pop_front();
    } else if (appended.error().kind() == Error::Kind::kUnavailable) {
      // The client has logged the outage; the news waits, in order, until Redis is back.
      lock.unlock();
      PauseUnlessStopped(stop, client_->options().retry_max);
      lock.lock();
    } else {
      Log("live notifications: Redis refused the news of a page:", appended.error().message());
      if (front) joins_.pop_front();
    }
  }
}

}  // namespace tovarel
