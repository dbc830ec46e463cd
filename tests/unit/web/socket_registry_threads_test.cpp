// The registry of open pages under real threads: two I/O threads own the pages, two callers send
// broadcasts and personal messages, and a third replaces pages and ends sessions meanwhile. Built
// for ThreadSanitizer as much as for its own checks.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notifications/socket_registry.hpp"

namespace tovarel {
namespace {

using namespace std::chrono_literals;

// An I/O thread: runs what is posted to it, one at a time, in the order posted.
class IoThread {
 public:
  IoThread() : thread_([this] { Run(); }) {}
  ~IoThread() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  void Post(std::function<void()> work) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_all();
  }
  // Waits until nothing is queued or running (work may queue more work meanwhile).
  void WaitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
  }
  bool OnThisThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      work();
      lock.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// A page served by an IoThread. Its state is touched only on that thread; a call that the
// WebSocket's contract confines to the own thread and that comes from another is counted.
class Page final : public http::WebSocket, public std::enable_shared_from_this<Page> {
 public:
  Page(IoThread& thread, SocketRegistry& registry, Uuid user)
      : thread_(thread), registry_(registry), user_(user) {}

  bool Send(std::shared_ptr<const std::string> text) override {
    thread_.Post([self = shared_from_this(), text] { self->SendOnOwnThread(text); });
    return true;
  }
  void Close() override { CloseWithCode(0); }
  void CloseWithCode(std::uint16_t code) override {
    if (!thread_.OnThisThread()) {
      thread_.Post([self = shared_from_this(), code] { self->CloseWithCode(code); });
      return;
    }
    if (closed_with != -1) return;
    closed_with = code;
    // The connection's end, as the server reports it.
    thread_.Post([self = shared_from_this()] { self->registry_.Leave(*self); });
  }
  bool SendOnOwnThread(std::shared_ptr<const std::string> text) override {
    if (!thread_.OnThisThread()) ++wrong_thread;
    if (closed_with != -1) return false;
    received.push_back(*text);
    return true;
  }
  void RunOnOwnThread(std::function<void()> work) override { thread_.Post(std::move(work)); }
  void WhenWritten(std::function<void()> work) override {
    if (!thread_.OnThisThread()) ++wrong_thread;
    thread_.Post(std::move(work));
  }
  const void* own_thread() const override { return &thread_; }

  // Read once the threads are idle.
  std::vector<std::string> received;
  int closed_with = -1;
  std::atomic<int> wrong_thread{0};

 private:
  IoThread& thread_;
  SocketRegistry& registry_;
  const Uuid user_;
};

TEST(SocketRegistryThreadsTest, SendsArriveInOrderAndEndedSessionsReceiveNothingLater) {
  constexpr int kUsers = 30;
  constexpr int kSenders = 2;
  constexpr int kRounds = 3000;
  auto clock = std::make_shared<ManualClock>();
  SocketRegistry registry(clock, std::make_unique<MemoryReplayLog>(ReplayLog::Limits{}, clock));
  std::array<IoThread, 2> io;
  std::vector<Uuid> users;
  std::vector<std::shared_ptr<Page>> first_pages;
  std::mutex pages_mu;
  std::vector<std::shared_ptr<Page>> all_pages;

  const auto open = [&](int n) {
    auto page = std::make_shared<Page>(io[static_cast<std::size_t>(n) % 2], registry,
                                       users[static_cast<std::size_t>(n)]);
    io[static_cast<std::size_t>(n) % 2].Post([&, page, n] {
      registry.Join(users[static_cast<std::size_t>(n)], "s-" + std::to_string(n),
                    clock->Now() + 30min, page, [] { return true; });
    });
    std::lock_guard lock(pages_mu);
    all_pages.push_back(page);
    return page;
  };
  for (int n = 0; n < kUsers; ++n) users.push_back(Uuid::NewRandom());
  for (int n = 0; n < kUsers; ++n) first_pages.push_back(open(n));
  for (auto& thread : io) thread.WaitIdle();
  ASSERT_EQ(registry.size(), static_cast<std::size_t>(kUsers));

  // Users 0-9 keep their first page; 10-19 open newer pages meanwhile; 20-29 have their session
  // ended midway. started[s] is the round sender s is about to send.
  std::array<std::atomic<int>, kSenders> started{};
  std::vector<std::thread> callers;
  for (int s = 0; s < kSenders; ++s) {
    callers.emplace_back([&, s] {
      for (int n = 0; n < kRounds; ++n) {
        started[static_cast<std::size_t>(s)] = n;
        auto text =
            std::make_shared<const std::string>(std::to_string(s) + ":" + std::to_string(n));
        if (n % 2 == 0) {
          registry.SendToAll(text);
        } else {
          registry.SendToUser(users[static_cast<std::size_t>(n / 2) % kUsers], text);
        }
      }
    });
  }
  std::map<int, std::array<int, kSenders>> ended_at;  // user -> the rounds begun at its end
  std::thread churn([&] {
    for (int round = 0; round < 200; ++round) {
      open(10 + round % 10);
      if (round % 20 == 10) {
        const int n = 20 + round / 20;
        registry.EndSession(users[static_cast<std::size_t>(n)], "s-" + std::to_string(n));
        auto& begun = ended_at[n];
        for (int s = 0; s < kSenders; ++s) begun[static_cast<std::size_t>(s)] = started[s];
      }
      std::this_thread::sleep_for(100us);
    }
  });
  for (auto& caller : callers) caller.join();
  churn.join();
  for (int i = 0; i < 3; ++i) {
    for (auto& thread : io) thread.WaitIdle();
  }

  // Every page: each sender's messages in the order sent, none twice.
  for (const auto& page : all_pages) {
    EXPECT_EQ(page->wrong_thread, 0);
    std::array<int, kSenders> last{-1, -1};
    for (const std::string& text : page->received) {
      const int s = std::stoi(text.substr(0, text.find(':')));
      const int n = std::stoi(text.substr(text.find(':') + 1));
      EXPECT_GT(n, last[static_cast<std::size_t>(s)]) << text;
      last[static_cast<std::size_t>(s)] = n;
    }
  }
  // The pages that stayed got everything meant for them.
  for (int n = 0; n < 10; ++n) {
    const Page& page = *first_pages[static_cast<std::size_t>(n)];
    int expected = 0;
    for (int round = 0; round < kRounds; ++round) {
      if (round % 2 == 0 || (round / 2) % kUsers == n) ++expected;
    }
    EXPECT_EQ(page.received.size(), static_cast<std::size_t>(expected * kSenders)) << n;
    EXPECT_EQ(page.closed_with, -1) << n;
  }
  // A replaced page was told so; an ended session's page got nothing begun after the end.
  for (int n = 10; n < 20; ++n) {
    EXPECT_EQ(first_pages[static_cast<std::size_t>(n)]->closed_with, kReplacedByNewerPage) << n;
  }
  for (const auto& [n, begun] : ended_at) {
    const Page& page = *first_pages[static_cast<std::size_t>(n)];
    EXPECT_EQ(page.closed_with, kSessionEnded) << n;
    for (const std::string& text : page.received) {
      const int s = std::stoi(text.substr(0, text.find(':')));
      EXPECT_LE(std::stoi(text.substr(text.find(':') + 1)), begun[static_cast<std::size_t>(s)])
          << n << " " << text;
    }
  }
  EXPECT_EQ(registry.size(), static_cast<std::size_t>(kUsers) - ended_at.size());
}

}  // namespace
}  // namespace tovarel
