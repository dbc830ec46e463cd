#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "base/uuid.hpp"
#include "notifications/replay_log.hpp"
#include "notifications/socket_registry.hpp"
#include "redis/redis_client.hpp"
#include "redis/redis_reply.hpp"

namespace tovarel {

// Live notifications among several instances (STATE_BACKEND=redis), through one Redis stream.
//
// Every announcement is appended to the stream by Publish, which the caller runs on a lane and
// answers only once Redis has the message; so is the news of every page that joins on any
// instance. Each instance reads the stream on a thread and a connection of its own and hands what
// it reads to its SocketRegistry in the stream's order: a message to its pages, numbered from its
// stream id (so the numbers, and a page's position, are the same on every instance), and a join to
// JoinedInOrder (so one page per user stays open among all instances). While Redis is away the
// pages stay open; the reader retries with back-off and goes on after the last entry it read, so
// nothing the stream still holds is lost.
//
// The stream keeps the messages within the replay bounds, but never fewer than the last 1,000 nor
// those of the last 60 s: it also carries them to the instances.
class RedisFeed {
 public:
  struct Options {
    std::string key = "tovarel:live";  // the stream; its bookkeeping is the hash key + ":state"
    ReplayLog::Limits bounds;
  };

  // registry outlives the feed, and is given a log that keeps numbers from elsewhere
  // (RedisReplayLog). Nothing runs until Start.
  RedisFeed(std::shared_ptr<redis::RedisClient> client, SocketRegistry& registry, Options options);
  ~RedisFeed();  // stops the threads
  RedisFeed(const RedisFeed&) = delete;
  RedisFeed& operator=(const RedisFeed&) = delete;

  // Before serving: reads what the stream holds into the registry's log (for the pages that come
  // back with a position), then starts the reader and the publisher of joins. Fails when Redis
  // cannot be read.
  Status Start();

  // Appends a message for user's page, or for every page with no user. Blocks for one round trip
  // to Redis: call it from a lane. Error::Kind::kUnavailable while Redis cannot be reached.
  Status Publish(const std::optional<Uuid>& user, const std::string& frame);

  // The registry's OnJoin: queues the news of the join for the publisher's thread, in order.
  void Joined(const Uuid& user, std::uint64_t join);

 private:
  struct Join {
    Uuid user;
    std::uint64_t number;
  };

  // Runs the append script for one entry.
  Result<redis::RedisReply> Append(std::string_view kind, std::string_view user,
                                   std::string_view data);
  // Hands one XREAD reply's entries to the registry; on the reader's thread (or in Start).
  void Take(const redis::RedisReply& reply);
  void Read(const std::stop_token& stop);
  void PublishJoins(const std::stop_token& stop);

  const std::shared_ptr<redis::RedisClient> client_;
  SocketRegistry& registry_;
  const Options options_;
  const std::string instance_;  // this process's name in the joins it publishes

  // The reader's: where it is in the stream, and the count of the last entry it read (0: none).
  std::string last_id_ = "0-0";
  std::uint64_t counted_ = 0;

  std::mutex joins_mu_;
  std::condition_variable_any joins_ready_;
  std::deque<Join> joins_;  // under joins_mu_

  std::jthread reader_;
  std::jthread join_publisher_;
};

// A stream id "ms-n" as a page's message number, ms * 1000 + n: within the whole numbers a page's
// script holds exactly (the stream's ids are made with n under 1000 for that). None for another
// form.
std::optional<std::uint64_t> SeqOfStreamId(std::string_view id);

}  // namespace tovarel
