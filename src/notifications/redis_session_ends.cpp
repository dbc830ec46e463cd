#include "notifications/redis_session_ends.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/logger.hpp"
#include "base/uuid.hpp"
#include "notifications/stop_pause.hpp"
#include "redis/redis_connection.hpp"

namespace tovarel {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kQuietAtMost = 30s;

}  // namespace

RedisSessionEnds::RedisSessionEnds(std::shared_ptr<redis::RedisClient> client, std::string channel,
                                   Ended ended, std::function<void()> recheck)
    : client_(std::move(client)),
      channel_(std::move(channel)),
      wake_channel_("tovarel:wake:" + Uuid::NewRandom().ToString()),
      ended_(std::move(ended)),
      recheck_(std::move(recheck)) {}

RedisSessionEnds::~RedisSessionEnds() {
  if (!follower_.joinable()) return;
  follower_.request_stop();
  // On a connection of its own: the pool may still be waiting out its back-off after an outage,
  // while the follower already listens again.
  const auto& options = client_->options();
  if (auto waker = redis::RedisConnection::Open(options.url, options.connect_timeout,
                                                options.command_timeout)) {
    (void)(*waker)->Command({"PUBLISH", wake_channel_, ""});
  }
}

void RedisSessionEnds::Start() {
  follower_ = std::jthread([this](std::stop_token stop) { Follow(stop); });
}

void RedisSessionEnds::Follow(const std::stop_token& stop) {
  const auto& options = client_->options();
  std::chrono::milliseconds delay{0};
  bool subscribed_before = false;
  bool down = false;
  while (!stop.stop_requested()) {
    auto opened = redis::RedisConnection::Open(options.url, options.connect_timeout, kQuietAtMost);
    Status subscribed = opened ? Status() : Status(opened.error());
    if (opened) {
      subscribed = (*opened)->Send({"SUBSCRIBE", channel_, wake_channel_});
      // One confirmation per channel.
      for (int i = 0; i < 2 && subscribed; ++i) {
        auto confirmed = (*opened)->ReadReply();
        if (!confirmed) subscribed = confirmed.error();
      }
    }
    if (!subscribed) {
      if (!down) {
        Log("live notifications: cannot follow the ended sessions in Redis:",
            subscribed.error().message(), "- retrying with back-off");
        down = true;
      }
      delay = std::clamp(delay * 2, options.retry_first, options.retry_max);
      PauseUnlessStopped(stop, delay);
      continue;
    }
    if (down) Log("live notifications: following the ended sessions in Redis again");
    down = false;
    delay = 0ms;
    // News may have been published while nobody here listened.
    if (subscribed_before && recheck_) recheck_();
    subscribed_before = true;
    auto& connection = **opened;
    while (!stop.stop_requested()) {
      auto news = connection.ReadReply();
      if (!news) break;  // a quiet or lost connection: subscribe again
      // ["message", channel, payload]
      if (news->elements.size() == 3 && news->elements[0].text == "message" &&
          news->elements[1].text == channel_) {
        ended_(news->elements[2].text);
      }
    }
  }
}

}  // namespace tovarel
