#include "auth/security_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tovarel {
namespace {

using std::chrono::seconds;

const std::string kAccount = "ada@example.com";

class AttemptGuardTest : public testing::Test {
 protected:
  void FailTimes(const std::string& ip, int times, seconds apart,
                 const std::string& account = kAccount) {
    for (int i = 0; i < times; ++i) {
      if (i > 0) clock_->Advance(apart);
      guard_.RegisterFail(ip, account);
    }
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  AttemptGuard guard_{clock_};
};

TEST_F(AttemptGuardTest, FirstFailureCountsWithoutBlocking) {
  guard_.RegisterFail("203.0.113.7", kAccount);
  const auto record = guard_.Record("203.0.113.7");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Count, 1);
  EXPECT_EQ(record->LastTry, clock_->Now());
  EXPECT_FALSE(record->BlockedTo.has_value());
  EXPECT_FALSE(guard_.IsBlocked("203.0.113.7"));
}

TEST_F(AttemptGuardTest, FifthFailureBlocksUntilBlockedToExclusive) {
  FailTimes("203.0.113.7", 4, seconds(60));
  EXPECT_FALSE(guard_.IsBlocked("203.0.113.7"));
  clock_->Advance(seconds(60));
  guard_.RegisterFail("203.0.113.7", kAccount);
  const auto fifth = clock_->Now();
  EXPECT_EQ(guard_.Record("203.0.113.7")->BlockedTo, fifth + seconds(600));

  EXPECT_TRUE(guard_.IsBlocked("203.0.113.7"));
  clock_->Set(fifth + seconds(599));
  EXPECT_TRUE(guard_.IsBlocked("203.0.113.7"));
  clock_->Set(fifth + seconds(600));
  EXPECT_FALSE(guard_.IsBlocked("203.0.113.7"));
}

TEST_F(AttemptGuardTest, PauseBeforeTheFifthFailureDecidesTheRun) {
  struct Case {
    seconds pause;
    std::int64_t count;
    bool blocked;
  };
  for (const Case& c : {Case{seconds(300), 5, true}, Case{seconds(301), 1, false}}) {
    AttemptGuard guard(clock_);
    for (int i = 0; i < 4; ++i) {
      guard.RegisterFail("198.51.100.1", kAccount);
      clock_->Advance(seconds(10));
    }
    clock_->Advance(c.pause - seconds(10));
    guard.RegisterFail("198.51.100.1", kAccount);
    EXPECT_EQ(guard.Record("198.51.100.1")->Count, c.count) << c.pause.count();
    EXPECT_EQ(guard.IsBlocked("198.51.100.1"), c.blocked) << c.pause.count();
  }
}

TEST_F(AttemptGuardTest, SlowRunStillBlocks) {
  FailTimes("198.51.100.1", 5, seconds(240));
  EXPECT_TRUE(guard_.IsBlocked("198.51.100.1"));
}

TEST_F(AttemptGuardTest, LaterFailureReplacesARunningBlock) {
  FailTimes("198.51.100.1", 5, seconds(1));
  clock_->Advance(seconds(100));
  guard_.RegisterFail("198.51.100.1", kAccount);
  const auto sixth = clock_->Now();
  EXPECT_EQ(guard_.Record("198.51.100.1")->Count, 6);
  EXPECT_EQ(guard_.Record("198.51.100.1")->BlockedTo, sixth + seconds(600));
  clock_->Set(sixth + seconds(550));
  EXPECT_TRUE(guard_.IsBlocked("198.51.100.1"));
}

TEST_F(AttemptGuardTest, FailureAfterTheBlockStartsANewRun) {
  FailTimes("198.51.100.1", 5, seconds(1));
  clock_->Advance(seconds(600));
  guard_.RegisterFail("198.51.100.1", kAccount);
  EXPECT_EQ(guard_.Record("198.51.100.1")->Count, 1);
  EXPECT_FALSE(guard_.IsBlocked("198.51.100.1"));
}

TEST_F(AttemptGuardTest, SuccessForgetsTheAddress) {
  FailTimes("198.51.100.1", 4, seconds(1));
  guard_.RegisterSuccess("198.51.100.1", kAccount);
  EXPECT_FALSE(guard_.Record("198.51.100.1").has_value());
  guard_.RegisterFail("198.51.100.1", kAccount);
  EXPECT_EQ(guard_.Record("198.51.100.1")->Count, 1);

  FailTimes("198.51.100.2", 5, seconds(1));
  ASSERT_TRUE(guard_.IsBlocked("198.51.100.2"));
  guard_.RegisterSuccess("198.51.100.2", kAccount);
  EXPECT_FALSE(guard_.IsBlocked("198.51.100.2"));

  guard_.RegisterSuccess("192.0.2.99", kAccount);  // never failed: nothing happens
  EXPECT_EQ(guard_.size(), 1u);
}

// Guessing at another account between sign-ins to one's own never resets the count.
TEST_F(AttemptGuardTest, SuccessTakesBackOnlyTheFailuresAgainstItsOwnAccount) {
  const std::string ip = "198.51.100.1";
  const std::string victim = "victim@example.com";
  FailTimes(ip, 2, seconds(1), victim);
  guard_.RegisterFail(ip, kAccount);  // a mistyped own password is taken back by the success
  guard_.RegisterSuccess(ip, kAccount);
  FailTimes(ip, 2, seconds(1), victim);
  guard_.RegisterSuccess(ip, kAccount);
  const auto record = guard_.Record(ip);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Count, 4);
  EXPECT_EQ(record->FailuresByAccount, (std::map<std::string, std::int64_t>{{victim, 4}}));
  EXPECT_FALSE(guard_.IsBlocked(ip));
  guard_.RegisterFail(ip, victim);
  EXPECT_TRUE(guard_.IsBlocked(ip)) << "the fifth guess at the other account blocks";

  // Failures of a run that has ended are not carried into the next one.
  clock_->Advance(AttemptGuard::kBlockLength);
  guard_.RegisterFail(ip, kAccount);
  EXPECT_EQ(guard_.Record(ip)->FailuresByAccount,
            (std::map<std::string, std::int64_t>{{kAccount, 1}}));
  guard_.RegisterSuccess(ip, kAccount);
  EXPECT_FALSE(guard_.Record(ip).has_value());
}

TEST_F(AttemptGuardTest, AddressesAreCountedApart) {
  FailTimes("198.51.100.1", 5, seconds(1));
  guard_.RegisterFail("198.51.100.10", kAccount);
  guard_.RegisterFail("", kAccount);
  EXPECT_TRUE(guard_.IsBlocked("198.51.100.1"));
  EXPECT_FALSE(guard_.IsBlocked("198.51.100.10"));
  EXPECT_FALSE(guard_.IsBlocked(""));
  EXPECT_FALSE(guard_.IsBlocked("198.51.100.1 "));
  EXPECT_EQ(guard_.Record("198.51.100.10")->Count, 1);
  EXPECT_EQ(guard_.Record("")->Count, 1);
}

// Pruning must be invisible: a guard that sweeps often and one that never sweeps answer every
// question alike over a long random run of failures, successes and pauses around the windows.
TEST(AttemptGuardPruningTest, SweepingNeverChangesADecision) {
  auto clock = std::make_shared<ManualClock>();
  AttemptGuard sweeping(clock, 2);
  AttemptGuard keeping(clock, std::numeric_limits<std::size_t>::max());
  std::mt19937 random(20240501);
  const std::vector<std::string> addresses = {"a", "b", "c", "d", "e", "f", "g", "h"};
  const std::vector<seconds> pauses = {seconds(0),   seconds(1),   seconds(60),  seconds(299),
                                       seconds(300), seconds(301), seconds(599), seconds(600)};
  bool swept = false;
  for (int step = 0; step < 20000; ++step) {
    clock->Advance(pauses[random() % pauses.size()]);
    const std::string& ip = addresses[random() % addresses.size()];
    const std::string account = random() % 2 == 0 ? kAccount : "bob@example.com";
    if (random() % 10 == 0) {
      sweeping.RegisterSuccess(ip, account);
      keeping.RegisterSuccess(ip, account);
    } else {
      sweeping.RegisterFail(ip, account);
      keeping.RegisterFail(ip, account);
    }
    swept = swept || sweeping.size() < keeping.size();
    for (const std::string& other : addresses) {
      ASSERT_EQ(sweeping.IsBlocked(other), keeping.IsBlocked(other)) << "step " << step;
      const auto kept = sweeping.Record(other);
      if (kept) {
        ASSERT_EQ(kept->Count, keeping.Record(other)->Count) << "step " << step;
        ASSERT_EQ(kept->LastTry, keeping.Record(other)->LastTry) << "step " << step;
        ASSERT_EQ(kept->FailuresByAccount, keeping.Record(other)->FailuresByAccount)
            << "step " << step;
      }
    }
  }
  EXPECT_TRUE(swept);
}

TEST(AttemptGuardPruningTest, RunningBlockAndRecentRunSurviveASweep) {
  auto clock = std::make_shared<ManualClock>();
  AttemptGuard guard(clock, 4);
  for (int i = 0; i < 5; ++i) guard.RegisterFail("blocked", kAccount);
  clock->Advance(seconds(290));
  for (int i = 0; i < 4; ++i) guard.RegisterFail("counting", kAccount);
  clock->Advance(seconds(300));  // "blocked" failed 590 s ago, "counting" exactly 300 s ago
  for (int i = 0; i < 100; ++i) guard.RegisterFail("other-" + std::to_string(i), kAccount);

  EXPECT_TRUE(guard.IsBlocked("blocked"));
  guard.RegisterFail("counting", kAccount);
  EXPECT_TRUE(guard.IsBlocked("counting"));
}

TEST(AttemptGuardPruningTest, TableStaysAsLargeAsTheRecentFailures) {
  auto clock = std::make_shared<ManualClock>();
  AttemptGuard guard(clock, 16);
  // One new address per second: at most 301 of them can still matter at any moment.
  for (int i = 0; i < 20000; ++i) {
    guard.RegisterFail("198.51." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                       kAccount);
    clock->Advance(seconds(1));
    ASSERT_LE(guard.size(), 2u * 302u) << i;
  }
}

// Failures, successes, checks and sweeps from several threads at once, over many rounds with the
// clock frozen: every failure is counted once, each record's failures by account add up to its
// count, an address that only ever failed is blocked, and successes take back only their own
// account's failures.
TEST(AttemptGuardConcurrencyTest, MixedOperationsOnManyThreadsKeepEveryCount) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 4000;
  auto clock = std::make_shared<ManualClock>();
  AttemptGuard guard(clock, 8);  // small: the sweeps run while others register
  std::atomic<std::uint64_t> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string ip = "10.0.0." + std::to_string((i + t) % 20);
        switch ((i + 3 * t) % 5) {
          case 0:
            guard.RegisterSuccess(ip, "bob@example.com");  // bob never fails
            break;
          case 1:
            (void)guard.IsBlocked(ip);
            (void)guard.Record(ip);
            break;
          default:
            guard.RegisterFail(ip, i % 2 == 0 ? kAccount : "cat@example.com");
            guard.RegisterFail("only-fails", kAccount);
            failed += 2;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(guard.failures(), failed.load());
  EXPECT_TRUE(guard.IsBlocked("only-fails"));
  std::int64_t counted = 0;
  for (int n = 0; n < 20; ++n) {
    const auto record = guard.Record("10.0.0." + std::to_string(n));
    ASSERT_TRUE(record) << n;
    std::int64_t by_account = 0;
    for (const auto& [account, failures] : record->FailuresByAccount) by_account += failures;
    EXPECT_EQ(by_account, record->Count) << n;
    EXPECT_EQ(record->FailuresByAccount.count("bob@example.com"), 0u) << n;
    counted += record->Count;
  }
  counted += guard.Record("only-fails")->Count;
  EXPECT_EQ(static_cast<std::uint64_t>(counted), failed.load());
  EXPECT_EQ(guard.size(), 21u);
}

}  // namespace
}  // namespace tovarel
