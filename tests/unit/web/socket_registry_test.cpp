// The registry of open pages, driven by hand: each fake I/O thread runs what was posted to it only
// when the test says so, and in whatever order the test picks.
#include "notifications/socket_registry.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "notifications/message.hpp"
#include "notifications/redis_replay_log.hpp"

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
  // Writes are instant here: the work waits only for its thread.
  void WhenWritten(std::function<void()> work) override {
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
  SocketRegistry registry_{clock_, std::make_unique<MemoryReplayLog>(ReplayLog::Limits{}, clock_)};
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
  registry_.Leave(*older);
  EXPECT_EQ(registry_.size(), 1u);
  registry_.SendToUser(ann, Text("still"));
  two.RunAll();
  EXPECT_EQ(newer->received.back(), "still");
  registry_.Leave(*newer);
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

// --- Several instances: messages and joins numbered by a stream that every instance reads -------

// Two registries, as two instances, and the stream they share: each join is appended to it when
// it happens, and each instance reads it (in the same order) only when the test says.
class SharedStreamTest : public ::testing::Test {
 protected:
  struct StreamJoin {
    int instance;
    Uuid user;
    std::uint64_t join;
  };
  struct Instance {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    SocketRegistry registry{clock, std::make_unique<RedisReplayLog>(ReplayLog::Limits{}, clock)};
    FakeThread thread;
    std::size_t read = 0;  // what it has read of the stream
  };

  SharedStreamTest() {
    for (int i = 0; i < 2; ++i) {
      at_[i].registry.OnJoin([this, i](const Uuid& user, std::uint64_t join) {
        stream_.push_back(StreamJoin{i, user, join});
      });
    }
  }

  std::shared_ptr<FakeSocket> Open(int instance, const Uuid& user) {
    Instance& at = at_[instance];
    auto socket = std::make_shared<FakeSocket>(at.thread);
    at.registry.Join(user, "s-" + std::to_string(instance), at.clock->Now() + 30min, socket,
                     [] { return true; });
    return socket;
  }

  // The instance reads the stream up to its end, then its thread runs.
  void ReadStream(int instance) {
    Instance& at = at_[instance];
    for (; at.read < stream_.size(); ++at.read) {
      const StreamJoin& joined = stream_[at.read];
      at.registry.JoinedInOrder(joined.user, joined.instance == instance
                                                 ? std::optional<std::uint64_t>(joined.join)
                                                 : std::nullopt);
    }
    at.thread.RunAll();
  }

  Instance at_[2];
  std::vector<StreamJoin> stream_;
};

// However the instances interleave their joins and their reading of the stream, the user ends
// with one open page: the one whose join came last in the stream; the other is closed as replaced.
TEST_F(SharedStreamTest, TwoRacingPagesOfOneUserSettleOnTheLaterJoinInTheStream) {
  enum Step { kOpenFirst, kOpenSecond, kReadFirst, kReadSecond };
  const std::vector<std::vector<Step>> orders = {
      {kOpenFirst, kReadFirst, kReadSecond, kOpenSecond, kReadFirst, kReadSecond},
      {kOpenFirst, kOpenSecond, kReadFirst, kReadSecond},
      {kOpenFirst, kOpenSecond, kReadSecond, kReadFirst},
      {kOpenSecond, kOpenFirst, kReadFirst, kReadSecond},
      {kOpenFirst, kReadSecond, kOpenSecond, kReadFirst, kReadSecond},
      {kOpenSecond, kReadSecond, kOpenFirst, kReadSecond, kReadFirst},
  };
  for (std::size_t k = 0; k < orders.size(); ++k) {
    SCOPED_TRACE("order " + std::to_string(k));
    at_[0].read = at_[1].read = 0;
    stream_.clear();
    const Uuid ann = Uuid::NewRandom();
    std::shared_ptr<FakeSocket> pages[2];
    for (const Step step : orders[k]) {
      if (step == kOpenFirst) pages[0] = Open(0, ann);
      if (step == kOpenSecond) pages[1] = Open(1, ann);
      if (step == kReadFirst) ReadStream(0);
      if (step == kReadSecond) ReadStream(1);
    }
    ReadStream(0);
    ReadStream(1);
    const int winner = stream_.back().instance;
    EXPECT_EQ(pages[winner]->closed_with, 0);
    EXPECT_EQ(pages[1 - winner]->closed_with, kReplacedByNewerPage);
    EXPECT_EQ(at_[winner].registry.size(), 1u);
    EXPECT_EQ(at_[1 - winner].registry.size(), 0u);
    for (int i = 0; i < 2; ++i) at_[i].registry.Leave(*pages[i]);
  }
}

// Three pages in a row, two on one instance: the last join wins, and an older join of an instance
// read after its newer page registered does not close that page.
TEST_F(SharedStreamTest, AnOlderJoinReadLateClosesNothing) {
  const Uuid ann = Uuid::NewRandom();
  auto phone = Open(0, ann);
  auto desktop = Open(1, ann);
  auto tab = Open(0, ann);  // replaces the phone here at once
  ReadStream(0);
  ReadStream(1);
  EXPECT_EQ(phone->closed_with, kReplacedByNewerPage);
  EXPECT_EQ(desktop->closed_with, kReplacedByNewerPage);
  EXPECT_EQ(tab->closed_with, 0);
}

// Messages numbered by the stream reach the pages in its order, each once however often it is
// read, and carry its numbers.
TEST_F(SharedStreamTest, MessagesNumberedElsewhereArriveOnceInTheirOrder) {
  const Uuid ann = Uuid::NewRandom(), bob = Uuid::NewRandom();
  auto ann_page = Open(0, ann);
  auto bob_page = Open(1, bob);
  SocketRegistry& here = at_[0].registry;
  EXPECT_TRUE(here.Deliver(1'000'000, std::nullopt, Text("all 1")));
  EXPECT_TRUE(here.Deliver(1'000'001, ann, Text("ann")));
  EXPECT_TRUE(here.Deliver(1'000'003, bob, Text("bob")));   // bob's page is elsewhere
  EXPECT_FALSE(here.Deliver(1'000'001, ann, Text("ann")));  // read again after a reconnect
  EXPECT_TRUE(here.Deliver(2'000'000, std::nullopt, Text("all 2")));
  at_[0].thread.RunAll();
  EXPECT_EQ(ann_page->received, (std::vector<std::string>{"all 1", "ann", "all 2"}));
  EXPECT_TRUE(bob_page->received.empty());
}

}  // namespace
}  // namespace tovarel

// --- Replay: numbered messages, and what a page missed while it was away -------------------------

namespace tovarel {
namespace {

// What a page asks for: numbers, or the messages after its position first.
const ReplayRequest kNumbered{true, std::nullopt};
ReplayRequest Since(std::uint64_t position) { return ReplayRequest{false, position}; }

// A payment frame as the hub writes it.
std::shared_ptr<const std::string> Payment(const std::string& amount) {
  return Text(EncodeMessage(Message{"0712", amount, "", "payment"}));
}

std::string Numbered(const std::string& amount, std::uint64_t seq) {
  return WithSeq(EncodeMessage(Message{"0712", amount, "", "payment"}), seq);
}

// The "seq" of a frame that has one.
std::uint64_t SeqOf(const std::string& frame) {
  const auto at = frame.find("\"seq\":");
  return at == std::string::npos ? 0 : std::stoull(frame.substr(at + 6));
}

class ReplayTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSocket> Open(FakeThread& thread, const Uuid& user, ReplayRequest replay) {
    auto socket = std::make_shared<FakeSocket>(thread);
    registry_.Join(
        user, "s-" + user.ToString(), clock_->Now() + 30min, socket, [] { return true; }, replay);
    return socket;
  }

  // The position a page learnt from its last frame.
  static std::uint64_t Position(const FakeSocket& page) { return SeqOf(page.received.back()); }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  ReplayLog::Limits limits_{.messages = 5, .age = 300s, .bytes = 1 << 20};
  SocketRegistry registry_{clock_, std::make_unique<MemoryReplayLog>(limits_, clock_)};
  FakeThread one, two;
};

TEST_F(ReplayTest, AReconnectingPageReceivesWhatItMissedOnceInOrderThenTheLiveOnes) {
  const Uuid ann = Uuid::NewRandom(), bob = Uuid::NewRandom();
  auto plain = Open(two, bob, {});
  auto page = Open(one, ann, kNumbered);
  ASSERT_EQ(page->received.size(), 1u);
  EXPECT_NE(page->received[0].find("\"Type\":\"replay-start\""), std::string::npos);
  const std::uint64_t start = Position(*page);

  registry_.SendToAll(Payment("1"));
  one.RunAll();
  EXPECT_EQ(page->received.back(), Numbered("1", start + 1));
  registry_.Leave(*page);

  // Away: two broadcasts, one for ann, one for bob only.
  registry_.SendToAll(Payment("2"));
  registry_.SendToUser(ann, Payment("ann"));
  registry_.SendToUser(bob, Payment("bob"));
  registry_.SendToAll(Payment("3"));
  auto back = Open(one, ann, Since(start + 1));
  registry_.SendToAll(Payment("4"));
  one.RunAll();
  two.RunAll();
  EXPECT_EQ(back->received,
            (std::vector<std::string>{Numbered("2", start + 2), Numbered("ann", start + 3),
                                      Numbered("3", start + 5), Numbered("4", start + 6)}));
  // A page that did not ask has the four keys only, and nothing from before it joined.
  EXPECT_EQ(plain->received,
            (std::vector<std::string>{*Payment("1"), *Payment("2"), *Payment("bob"), *Payment("3"),
                                      *Payment("4")}));
}

TEST_F(ReplayTest, APositionOlderThanWhatIsKeptStartsWithAGap) {
  const Uuid ann = Uuid::NewRandom();
  auto first = Open(one, ann, kNumbered);
  const std::uint64_t start = Position(*first);
  registry_.Leave(*first);
  for (int i = 1; i <= 7; ++i) registry_.SendToAll(Payment(std::to_string(i)));  // 5 are kept

  auto back = Open(one, ann, Since(start));
  one.RunAll();
  ASSERT_EQ(back->received.size(), 6u);
  EXPECT_EQ(back->received[0], ReplayGapFrame(start + 3));
  for (int i = 3; i <= 7; ++i) {
    EXPECT_EQ(back->received[static_cast<std::size_t>(i - 2)],
              Numbered(std::to_string(i), start + static_cast<std::uint64_t>(i)));
  }

  // Once older than the age bound, nothing is kept: a position before it is a gap, the last
  // position is none.
  registry_.Leave(*back);
  clock_->Advance(301s);
  auto late = Open(one, ann, Since(start + 6));
  auto current = Open(two, Uuid::NewRandom(), Since(start + 7));
  one.RunAll();
  two.RunAll();
  EXPECT_EQ(late->received, std::vector<std::string>{ReplayGapFrame(start + 8)});
  EXPECT_TRUE(current->received.empty());
  // A position never given here (another process's) is a gap too.
  auto stranger = Open(two, Uuid::NewRandom(), Since(start + 1000));
  two.RunAll();
  EXPECT_EQ(stranger->received, std::vector<std::string>{ReplayGapFrame(start + 8)});
}

// More than one part's worth: the page is fed a part at a time as its writes complete, while
// announcements go on; it turns live without a gap or a repeat.
TEST(ReplayCatchUpTest, ALongCatchUpInterleavedWithAnnouncementsHasNoGapAndNoRepeat) {
  auto clock = std::make_shared<ManualClock>();
  SocketRegistry registry(clock, std::make_unique<MemoryReplayLog>(ReplayLog::Limits{}, clock));
  FakeThread thread;
  const Uuid ann = Uuid::NewRandom();
  auto first = std::make_shared<FakeSocket>(thread);
  registry.Join(
      ann, "s", clock->Now() + 30min, first, [] { return true; }, kNumbered);
  const std::uint64_t start = SeqOf(first->received.back());
  registry.Leave(*first);
  for (int i = 0; i < 300; ++i) registry.SendToAll(Payment(std::to_string(i)));

  auto page = std::make_shared<FakeSocket>(thread);
  registry.Join(
      ann, "s", clock->Now() + 30min, page, [] { return true; }, Since(start));
  int announced = 300;
  while (!thread.posted.empty()) {
    registry.SendToAll(Payment(std::to_string(announced++)));
    auto work = std::move(thread.posted.front());
    thread.posted.pop_front();
    work();
  }
  ASSERT_EQ(page->received.size(), static_cast<std::size_t>(announced));
  for (int i = 0; i < announced; ++i) {
    EXPECT_EQ(page->received[static_cast<std::size_t>(i)],
              Numbered(std::to_string(i), start + 1 + static_cast<std::uint64_t>(i)));
  }
}

// Keeps frame under the next number, as the registry does in one process.
std::uint64_t Append(ReplayLog& log, const std::optional<Uuid>& user,
                     std::shared_ptr<const std::string> frame) {
  const std::uint64_t seq = log.Last() + 1;
  log.Keep(seq, user, std::move(frame));
  return seq;
}

TEST(MemoryReplayLogTest, KeepsTheNewestWithinItsBoundsAndNumbersKeepGrowing) {
  auto clock = std::make_shared<ManualClock>();
  MemoryReplayLog log({.messages = 3, .age = 10s, .bytes = 1 << 20}, clock);
  const Uuid ann = Uuid::NewRandom();
  const std::uint64_t before = log.Last();
  EXPECT_GT(before, 1'600'000'000'000'000u);  // the wall clock's microseconds: past 2020
  for (int i = 0; i < 4; ++i) {               // 4 s apart
    if (i > 0) clock->Advance(4s);
    EXPECT_EQ(Append(log, std::nullopt, Payment(std::to_string(i))),
              before + 1 + static_cast<std::uint64_t>(i));
  }
  EXPECT_EQ(log.size(), 3u);  // the count bound
  auto batch = log.After(before, ann, 10, 1 << 20);
  EXPECT_TRUE(batch.gap);
  EXPECT_EQ(batch.oldest, before + 2);
  ASSERT_EQ(batch.messages.size(), 3u);
  EXPECT_TRUE(batch.complete);

  // 11 s after the second: the age bound leaves the third and fourth.
  clock->Advance(3s);
  batch = log.After(before + 1, ann, 10, 1 << 20);
  EXPECT_TRUE(batch.gap);
  EXPECT_EQ(batch.oldest, before + 3);
  EXPECT_EQ(batch.messages.size(), 2u);

  // A part at a time: by count, then by bytes (never less than one message).
  batch = log.After(before + 2, ann, 1, 1 << 20);
  EXPECT_FALSE(batch.gap);
  EXPECT_EQ(batch.messages.size(), 1u);
  EXPECT_FALSE(batch.complete);
  batch = log.After(before + 2, ann, 10, 1);
  EXPECT_EQ(batch.messages.size(), 1u);
  EXPECT_FALSE(batch.complete);

  // Another user's messages are skipped, not counted.
  const Uuid bob = Uuid::NewRandom();
  const std::uint64_t to_bob = Append(log, bob, Payment("bob"));
  const std::uint64_t to_ann = Append(log, ann, Payment("ann"));
  batch = log.After(to_bob - 1, ann, 1, 1 << 20);
  ASSERT_EQ(batch.messages.size(), 1u);
  EXPECT_EQ(batch.messages[0].seq, to_ann);
  EXPECT_TRUE(batch.complete);

  // The bytes bound: the newest that fit.
  MemoryReplayLog small({.messages = 100, .age = 10s, .bytes = 2 * Payment("1")->size()}, clock);
  for (int i = 0; i < 5; ++i) Append(small, std::nullopt, Payment(std::to_string(i)));
  EXPECT_EQ(small.size(), 2u);
  Append(small, ann, Text(std::string(4096, 'x')));
  EXPECT_EQ(small.size(), 0u);  // one larger than the bound is not kept: a page is told of a gap

  MemoryReplayLog none({.messages = 0, .age = 10s, .bytes = 1 << 20}, clock);
  const std::uint64_t seq = Append(none, std::nullopt, Payment("x"));
  EXPECT_EQ(none.size(), 0u);
  EXPECT_TRUE(none.After(seq - 1, ann, 10, 1 << 20).gap);
  EXPECT_FALSE(none.After(seq, ann, 10, 1 << 20).gap);
}

// The replay log of several instances: numbers far apart, a position read further elsewhere, and
// entries that left the stream before this instance read them.
TEST(RedisReplayLogTest, APositionAheadIsNoGapAndOneBeforeALossIs) {
  auto clock = std::make_shared<ManualClock>();
  RedisReplayLog log({.messages = 10, .age = 300s, .bytes = 1 << 20}, clock);
  const Uuid ann = Uuid::NewRandom();
  log.Keep(5'000, std::nullopt, Payment("1"));
  log.Keep(9'000, ann, Payment("2"));

  auto batch = log.After(12'000, ann, 10, 1 << 20);  // another instance has read further
  EXPECT_FALSE(batch.gap);
  EXPECT_TRUE(batch.complete);
  EXPECT_TRUE(batch.messages.empty());
  batch = log.After(5'000, ann, 10, 1 << 20);  // numbers need not follow each other
  EXPECT_FALSE(batch.gap);
  ASSERT_EQ(batch.messages.size(), 1u);
  EXPECT_EQ(batch.messages[0].seq, 9'000u);
  EXPECT_EQ(log.After(1'000, ann, 10, 1 << 20).messages.size(), 2u);

  log.Lost(4'000);  // entries before the first read here left the stream unread
  batch = log.After(1'000, ann, 10, 1 << 20);
  EXPECT_TRUE(batch.gap);
  EXPECT_EQ(batch.oldest, 5'000u);
  EXPECT_FALSE(log.After(4'000, ann, 10, 1 << 20).gap);
}

// A page that comes back ahead of what this instance has read is sent nothing twice: the messages
// up to its position reach it neither from the log nor live.
TEST(RedisReplayLogTest, APageAheadOfThisInstanceReceivesOnlyWhatFollowsItsPosition) {
  auto clock = std::make_shared<ManualClock>();
  SocketRegistry registry(clock, std::make_unique<RedisReplayLog>(ReplayLog::Limits{}, clock));
  FakeThread thread;
  const Uuid ann = Uuid::NewRandom();
  EXPECT_TRUE(registry.Deliver(9'000, std::nullopt, Payment("9")));
  auto page = std::make_shared<FakeSocket>(thread);
  registry.Join(
      ann, "s", clock->Now() + 30min, page, [] { return true; }, Since(12'000));
  thread.RunAll();
  EXPECT_TRUE(registry.Deliver(11'000, std::nullopt, Payment("11")));  // seen elsewhere
  EXPECT_TRUE(registry.Deliver(13'000, std::nullopt, Payment("13")));
  thread.RunAll();
  EXPECT_EQ(page->received, std::vector<std::string>{Numbered("13", 13'000)});
}

}  // namespace
}  // namespace tovarel
