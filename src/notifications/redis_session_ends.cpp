/*
 * Listens on a Redis channel for ended sessions and passes each one to the end_ callback. Start
 * launches the thread that runs Follow, which gives each message to TakeNews and calls Recheck
 * after a renewed subscription; both record the session with Ended before they call end_. The open
 * pages and the recent ends are shared between that thread and the callers of the public methods,
 * under mu_. Each PageOpened needs its PageClosed, or the session goes on being looked up.
 */
#include "notifications/redis_session_ends.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <utility>
#include <vector>

#include "auth/redis_session_store.hpp"
#include "base/logger.hpp"
#include "notifications/stop_pause.hpp"
#include "redis/redis_connection.hpp"

namespace tovarel {
namespace {

using namespace std::chrono_literals;

// Used as the read timeout of the subscription: after this much silence ReadReply fails and Follow
// subscribes again.
constexpr std::chrono::milliseconds kQuietAtMost = 30s;

}  // namespace

// The random part of the wake channel keeps one object's shutdown from waking the follower of
// another.
RedisSessionEnds::RedisSessionEnds(std::shared_ptr<redis::RedisClient> client,
                                   std::shared_ptr<const SessionStore> store, End end)
    : client_(std::move(client)),
      store_(std::move(store)),
      end_(std::move(end)),
      wake_channel_("tovarel:wake:" + Uuid::NewRandom().ToString()) {}

RedisSessionEnds::~RedisSessionEnds() {
  // Start was never called, so there is no thread to wake.
  if (!follower_.joinable()) return;
  // Must come before the wake message: a follower woken first would find no stop requested and go
  // back to waiting. The thread itself is joined when follower_ is destroyed, which happens first
  // as it is declared last.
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
      subscribed = (*opened)->Send({"SUBSCRIBE", std::string(kSessionEndedChannel), wake_channel_});
      // One confirmation per channel.
      for (int i = 0; i < 2 && subscribed; ++i) {
        auto confirmed = (*opened)->ReadReply();
        if (!confirmed) subscribed = confirmed.error();
      }
    }
    if (!subscribed) {
      // Only the first failure of an outage is logged; down stays set until a subscription
      // succeeds.
      if (!down) {
        Log("live notifications: cannot follow the ended sessions in Redis:",
            subscribed.error().message(), "- retrying with back-off");
        down = true;
      }
      // The clamp lifts the initial 0 to retry_first. With 100 ms and 1 s as the bounds, the
      // pauses run 100, 200, 400, 800, then 1000 ms.
      delay = std::clamp(delay * 2, options.retry_first, options.retry_max);
      PauseUnlessStopped(stop, delay);
      continue;
    }
    if (down) Log("live notifications: following the ended sessions in Redis again");
    down = false;
    delay = 0ms;
    // News may have been published while nobody here listened.
    if (subscribed_before) Recheck();
    subscribed_before = true;
    auto& connection = **opened;
    // A message on the wake channel fails the channel test below; its use is to make ReadReply
    // return, so that this condition is checked again.
    while (!stop.stop_requested()) {
      auto news = connection.ReadReply();
      if (!news) break;  // a quiet or lost connection: subscribe again
      // ["message", channel, payload]
      if (news->elements.size() == 3 && news->elements[0].text == "message" &&
          news->elements[1].text == kSessionEndedChannel) {
        TakeNews(news->elements[2].text);
      }
    }
  }
}

// Payloads of another shape are dropped without a log line. Ended comes before end_, so a page
// that opens while the others are being closed already finds the session in EndedLately.
void RedisSessionEnds::TakeNews(std::string_view payload) {
  // {"session": id, "user": UserId, "origin": the instance that ended it}
  boost::system::error_code error;
  const auto news = boost::json::parse(payload, error);
  if (error || !news.is_object()) return;
  const auto* id = news.as_object().if_contains("session");
  const auto* user = news.as_object().if_contains("user");
  if (!id || !user || !id->is_string() || !user->is_string()) return;
  const auto user_id = Uuid::Parse(std::string_view(user->as_string()));
  if (!user_id) return;
  const std::string session_id(id->as_string());
  Ended(session_id);
  end_(session_id, *user_id);
}

void RedisSessionEnds::Recheck() {
  std::vector<std::pair<std::string, Uuid>> open;
  {
    // Copied so that the lookups and end_ run without mu_: a lookup may be slow, and an end_ that
    // led to PageClosed on this thread would deadlock.
    const std::lock_guard lock(mu_);
    open.reserve(open_.size());
    for (const auto& [id, page] : open_) open.emplace_back(id, page.first);
  }
  for (const auto& [id, user] : open) {
    // A look that failed for want of Redis says nothing of the session.
    const auto found = store_->Get(id);
    if (!found || found->has_value()) continue;
    Ended(id);
    end_(id, user);
  }
}

void RedisSessionEnds::PageOpened(const std::string& session_id, const Uuid& user) {
  const std::lock_guard lock(mu_);
  // A new entry starts with a count of zero, so the first page makes it 1.
  auto& page = open_[session_id];
  page.first = user;
  ++page.second;
}

void RedisSessionEnds::PageClosed(const std::string& session_id) {
  const std::lock_guard lock(mu_);
  // With two pages open the first close leaves 1 and keeps the entry, the second erases it. An
  // unknown id is ignored.
  if (const auto page = open_.find(session_id); page != open_.end() && --page->second.second == 0) {
    open_.erase(page);
  }
}

void RedisSessionEnds::Ended(const std::string& session_id) {
  const std::lock_guard lock(mu_);
  ForgetOldEnds();
  // The time is taken under mu_, so the deque stays in time order and ForgetOldEnds can stop at
  // the first recent entry.
  ended_.emplace_back(std::chrono::steady_clock::now(), session_id);
}

bool RedisSessionEnds::EndedLately(const std::string& session_id) {
  const std::lock_guard lock(mu_);
  ForgetOldEnds();
  return std::any_of(ended_.begin(), ended_.end(),
                     [&](const auto& ended) { return ended.second == session_id; });
}

void RedisSessionEnds::ForgetOldEnds() {
  const auto forgotten = std::chrono::steady_clock::now() - std::chrono::minutes(1);
  while (!ended_.empty() && ended_.front().first < forgotten) ended_.pop_front();
}

}  // namespace tovarel
