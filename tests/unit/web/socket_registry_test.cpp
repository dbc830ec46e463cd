// The registry of open pages, driven by hand: each fake I/O thread runs what was posted to it only
// when the test says so, and in whatever order the test picks.
#include "notifications/socket_registry.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovarel {
namespace {

using namespace std::chrono_literals;

// An I/O thread whose posted work waits until the test runs it.
struct FakeThread {
  std::deque<std::function<void()>> posted;

  void RunAll() {
    while (!posted.empty()) {
      auto work = std::move(posted.front());
      posted.pop_front();
      work();
    }
  }
};

class FakeSocket final : public http::WebSocket {
 public:
  explicit FakeSocket(FakeThread& thread) : thread_(thread) {}

  bool Send(std::shared_ptr<const std::string> text) override { return SendOnOwnThread(text); }
  void Close() override { closed_with = -1; }
  void CloseWithCode(std::uint16_t code) override {
    if (closed_with == 0) closed_with = code;
  }
  bool SendOnOwnThread(std::shared_ptr<const std::string> text) override {
    if (closed_with != 0) return false;
    received.push_back(*text);
    return true;
  }
  void RunOnOwnThread(std::function<void()> work) override {
    thread_.posted.push_back(std::move(work));
  }
  const void* own_thread() const override { return &thread_; }

  std::vector<std::string> received;
  int closed_with = 0;  // the close code, -1 for a close without one

 private:
  FakeThread& thread_;
};

std::shared_ptr<const std::string> Text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

class SocketRegistryTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSocket> Open(FakeThread& thread, const Uuid& user, const std::string& session,
                                   bool live = true) {
    auto socket = std::make_shared<FakeSocket>(thread);
    registry_.Join(user, session, clock_->Now() + 30min, socket, [live] { return live; });
    return socket;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  SocketRegistry registry_{clock_};
  FakeThread one, two;
};

TEST_F(SocketRegistryTest, EveryPageReceivesTheSendsInCallOrderHoweverItsThreadIsScheduled) {
  const Uuid ann = Uuid::NewRandom(), bob = Uuid::NewRandom(), cat = Uuid::NewRandom();
  auto ann_page = Open(one, ann, "s-ann");
  auto bob_page = Open(two, bob, "s-bob");
  auto cat_page = Open(two, cat, "s-cat");

  std::vector<std::string> to_all, to_bob;
  for (int i = 0; i < 50; ++i) {
    const std::string broadcast = "all " + std::to_string(i);
    registry_.SendToAll(Text(broadcast));
    to_all.push_back(broadcast);
    to_bob.push_back(broadcast);
    if (i % 3 == 0) {
      const std::string own = "bob " + std::to_string(i);
      registry_.SendToUser(bob, Text(own));
      to_bob.push_back(own);
    }
    // The threads run at odd moments: one at every seventh call, the other only at the end.
    if (i % 7 == 0) one.RunAll();
  }
  two.RunAll();
  one.RunAll();

  EXPECT_EQ(ann_page->received, to_all);
  EXPECT_EQ(cat_page->received, to_all);
  EXPECT_EQ(bob_page->received, to_bob);
}

TEST_F(SocketRegistryTest, ANewerPageReplacesTheOlderWhichIsClosedWithItsCode) {
  const Uuid ann = Uuid::NewRandom();
  auto older = Open(one, ann, "s-phone");
  registry_.SendToUser(ann, Text("before"));
  auto newer = Open(two, ann, "s-desktop");
  registry_.SendToUser(ann, Text("after"));
  registry_.SendToAll(Text("to all"));
  one.RunAll();
  two.RunAll();

  EXPECT_EQ(older->received, std::vector<std::string>{"before"});
  EXPECT_EQ(older->closed_with, kReplacedByNewerPage);
  EXPECT_EQ(newer->received, (std::vector<std::string>{"after", "to all"}));

  // The older page's end leaves the newer one registered.
  registry_.Leave(ann, *older);
  EXPECT_EQ(registry_.size(), 1u);
  registry_.SendToUser(ann, Text("still"));
  two.RunAll();
  EXPECT_EQ(newer->received.back(), "still");
  registry_.Leave(ann, *newer);
  EXPECT_EQ(registry_.size(), 0u);
}

TEST_F(SocketRegistryTest, AnEndedSessionsPageIsClosedBeforeAnyLaterSend) {
  const Uuid ann = Uuid::NewRandom(), bob = Uuid::NewRandom();
  auto ann_page = Open(one, ann, "s-ann");
  auto bob_page = Open(one, bob, "s-bob");
  registry_.SendToAll(Text("first"));
  registry_.EndSession(ann, "s-ann-other-device");  // another session of the same user
  registry_.EndSession(ann, "s-ann");
  registry_.SendToAll(Text("second"));
  registry_.SendToUser(ann, Text("own"));
  one.RunAll();

  EXPECT_EQ(ann_page->received, std::vector<std::string>{"first"});
  EXPECT_EQ(ann_page->closed_with, kSessionEnded);
  EXPECT_EQ(bob_page->received, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(bob_page->closed_with, 0);
}

TEST_F(SocketRegistryTest, APageWhoseSessionEndedWhileItOpenedIsClosedAtOnce) {
  const Uuid ann = Uuid::NewRandom();
  auto page = Open(one, ann, "s-ann", /*live=*/false);
  EXPECT_EQ(page->closed_with, kSessionEnded);
  EXPECT_EQ(registry_.size(), 0u);
  registry_.SendToAll(Text("never"));
  one.RunAll();
  EXPECT_TRUE(page->received.empty());
}

TEST_F(SocketRegistryTest, AnExpiredSessionsPageIsClosedInsteadOfSent) {
  const Uuid ann = Uuid::NewRandom(), bob = Uuid::NewRandom();
  auto sending = Open(one, ann, "s-ann");
  clock_->Advance(30min + 1s);
  registry_.SendToAll(Text("late"));
  one.RunAll();
  EXPECT_TRUE(sending->received.empty());
  EXPECT_EQ(sending->closed_with, kSessionEnded);

  // An idle one is closed by the sweep.
  auto idle = Open(two, bob, "s-bob");
  clock_->Advance(30min);
  EXPECT_EQ(idle->closed_with, 0);
  clock_->Advance(1s);
  registry_.CloseExpired();
  two.RunAll();
  EXPECT_EQ(idle->closed_with, kSessionEnded);
}

}  // namespace
}  // namespace tovarel
