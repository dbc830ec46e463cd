/*
 * Checks the guard that counts failed sign-ins by address and blocks an address for 600 s at the
 * fifth failure of a run. RegisterFail and RegisterSuccess change an address's record, while
 * IsBlocked and Record read it back; a ManualClock shared by test and guard supplies the time, so
 * the edges of the windows are hit exactly. A run goes on while consecutive failures lie at most
 * 300 s apart. The fixture runs its cases on the memory and the Redis guard, and the later tests
 * cover sweeping, sharing one Redis, outages and threads.
 */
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

#include "support/redis_backend.hpp"

namespace tovarel {
namespace {

using std::chrono::seconds;
using test::Backend;

const std::string kAccount = "ada@example.com";

// Every case runs against the guard of this process and against the one in Redis.
class AttemptGuardTest : public testing::TestWithParam<Backend> {
 protected:
  // Each call for Redis also replaces redis_, so Records asks the store of the guard made last.
  // For the memory guard redis_ stays null, which is how Records tells the two apart.
  std::unique_ptr<AttemptGuard> MakeGuard() {
    if (GetParam() == Backend::kMemory) return std::make_unique<MemoryAttemptGuard>(clock_);
    redis_ = test::SharedRedis::Fresh();
    return std::make_unique<RedisAttemptGuard>(clock_, redis_);
  }

  // Time passes only between failures, not after the last: five failures 1 s apart leave the clock
  // 4 s on, exactly at the fifth. A failed ASSERT leaves just this helper, not the calling test.
  void FailTimes(const std::string& ip, int times, seconds apart,
                 const std::string& account = kAccount) {
    for (int i = 0; i < times; ++i) {
      if (i > 0) clock_->Advance(apart);
      ASSERT_TRUE(guard_->RegisterFail(ip, account));
    }
  }
  void Fail(AttemptGuard& guard, const std::string& ip, const std::string& account = kAccount) {
    ASSERT_TRUE(guard.RegisterFail(ip, account));
  }
  void Succeed(const std::string& ip, const std::string& account) {
    ASSERT_TRUE(guard_->RegisterSuccess(ip, account));
  }
  static bool Blocked(const AttemptGuard& guard, const std::string& ip) {
    return guard.IsBlocked(ip).value();
  }
  bool Blocked(const std::string& ip) const { return Blocked(*guard_, ip); }
  static std::optional<SecurityGuard> Record(const AttemptGuard& guard, const std::string& ip) {
    return guard.Record(ip).value();
  }
  std::optional<SecurityGuard> Record(const std::string& ip) const { return Record(*guard_, ip); }
  // The addresses the guard keeps a record of.
  std::size_t Records() const {
    if (!redis_) return dynamic_cast<const MemoryAttemptGuard&>(*guard_).size();
    // Counts the keys under the guard's prefix, so the number is right only while nothing else
    // writes such keys to this Redis.
    return redis_->Command({"KEYS", "tovarel:attempts:*"})->elements.size();
  }

  // The order of these members matters: guard_ is initialized by MakeGuard, which reads clock_ and
  // may assign redis_, so both must be constructed before it.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<redis::RedisClient> redis_;
  std::unique_ptr<AttemptGuard> guard_ = MakeGuard();
};

INSTANTIATE_TEST_SUITE_P(Backends, AttemptGuardTest,
                         testing::Values(Backend::kMemory, Backend::kRedis), test::BackendName);

TEST_P(AttemptGuardTest, FirstFailureCountsWithoutBlocking) {
  Fail(*guard_, "203.0.113.7", kAccount);
  const auto record = Record("203.0.113.7");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Count, 1);
  EXPECT_EQ(record->LastTry, clock_->Now());
  EXPECT_FALSE(record->BlockedTo.has_value());
  EXPECT_FALSE(Blocked("203.0.113.7"));
}

// Failures fall at 0, 60, 120, 180 and 240 s. The block is measured from the fifth, not from the
// first, and its last second is 599: at 600 the address is free again.
TEST_P(AttemptGuardTest, FifthFailureBlocksUntilBlockedToExclusive) {
  FailTimes("203.0.113.7", 4, seconds(60));
  EXPECT_FALSE(Blocked("203.0.113.7"));
  clock_->Advance(seconds(60));
  Fail(*guard_, "203.0.113.7", kAccount);
  const auto fifth = clock_->Now();
  EXPECT_EQ(Record("203.0.113.7")->BlockedTo, fifth + seconds(600));

  EXPECT_TRUE(Blocked("203.0.113.7"));
  clock_->Set(fifth + seconds(599));
  EXPECT_TRUE(Blocked("203.0.113.7"));
  clock_->Set(fifth + seconds(600));
  EXPECT_FALSE(Blocked("203.0.113.7"));
}

// The longest pause that still continues a run is 300 s. One second more and the fifth failure
// becomes the first of a new run, so the count is 1 and nothing is blocked.
TEST_P(AttemptGuardTest, PauseBeforeTheFifthFailureDecidesTheRun) {
  struct Case {
    seconds pause;
    std::int64_t count;
    bool blocked;
  };
  for (const Case& c : {Case{seconds(300), 5, true}, Case{seconds(301), 1, false}}) {
    const auto guard = MakeGuard();
    for (int i = 0; i < 4; ++i) {
      Fail(*guard, "198.51.100.1");
      clock_->Advance(seconds(10));
    }
    // The loop has already advanced 10 s after the fourth failure, so only the rest is added: 10 +
    // 290 gives the 300 s pause.
    clock_->Advance(c.pause - seconds(10));
    Fail(*guard, "198.51.100.1");
    EXPECT_EQ(Record(*guard, "198.51.100.1")->Count, c.count) << c.pause.count();
    EXPECT_EQ(Blocked(*guard, "198.51.100.1"), c.blocked) << c.pause.count();
  }
}

// The five failures span 960 s, far more than 300 s. They still block because each pause is
// measured from the previous failure, not from the start of the run.
TEST_P(AttemptGuardTest, SlowRunStillBlocks) {
  FailTimes("198.51.100.1", 5, seconds(240));
  EXPECT_TRUE(Blocked("198.51.100.1"));
}

TEST_P(AttemptGuardTest, LaterFailureReplacesARunningBlock) {
  FailTimes("198.51.100.1", 5, seconds(1));
  clock_->Advance(seconds(100));
  Fail(*guard_, "198.51.100.1", kAccount);
  const auto sixth = clock_->Now();
  EXPECT_EQ(Record("198.51.100.1")->Count, 6);
  EXPECT_EQ(Record("198.51.100.1")->BlockedTo, sixth + seconds(600));
  // The first block would have ended 600 s after the fifth failure. This moment is 650 s after it,
  // so only the block renewed by the sixth can still hold.
  clock_->Set(sixth + seconds(550));
  EXPECT_TRUE(Blocked("198.51.100.1"));
}

// At exactly 600 s the block is over and the last failure is more than 300 s old, so the count
// starts again at 1 instead of going to 6.
TEST_P(AttemptGuardTest, FailureAfterTheBlockStartsANewRun) {
  FailTimes("198.51.100.1", 5, seconds(1));
  clock_->Advance(seconds(600));
  Fail(*guard_, "198.51.100.1", kAccount);
  EXPECT_EQ(Record("198.51.100.1")->Count, 1);
  EXPECT_FALSE(Blocked("198.51.100.1"));
}

TEST_P(AttemptGuardTest, SuccessForgetsTheAddress) {
  FailTimes("198.51.100.1", 4, seconds(1));
  Succeed("198.51.100.1", kAccount);
  EXPECT_FALSE(Record("198.51.100.1").has_value());
  Fail(*guard_, "198.51.100.1", kAccount);
  EXPECT_EQ(Record("198.51.100.1")->Count, 1);

  FailTimes("198.51.100.2", 5, seconds(1));
  ASSERT_TRUE(Blocked("198.51.100.2"));
  Succeed("198.51.100.2", kAccount);
  EXPECT_FALSE(Blocked("198.51.100.2"));

  Succeed("192.0.2.99", kAccount);  // never failed: nothing happens
  EXPECT_EQ(Records(), 1u);
}

// Guessing at another account between sign-ins to one's own never resets the count.
TEST_P(AttemptGuardTest, SuccessTakesBackOnlyTheFailuresAgainstItsOwnAccount) {
  const std::string ip = "198.51.100.1";
  const std::string victim = "victim@example.com";
  // The count goes 2 for the victim, 3 with the own failure, back to 2 on success, then 4. The
  // second success finds no failure of its own account and changes nothing, so the next guess is
  // the fifth.
  FailTimes(ip, 2, seconds(1), victim);
  Fail(*guard_, ip, kAccount);  // a mistyped own password is taken back by the success
  Succeed(ip, kAccount);
  FailTimes(ip, 2, seconds(1), victim);
  Succeed(ip, kAccount);
  const auto record = Record(ip);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Count, 4);
  // The extra parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ(record->FailuresByAccount, (std::map<std::string, std::int64_t>{{victim, 4}}));
  EXPECT_FALSE(Blocked(ip));
  Fail(*guard_, ip, victim);
  EXPECT_TRUE(Blocked(ip)) << "the fifth guess at the other account blocks";

  // Failures of a run that has ended are not carried into the next one.
  clock_->Advance(AttemptGuard::kBlockLength);
  Fail(*guard_, ip, kAccount);
  EXPECT_EQ(Record(ip)->FailuresByAccount, (std::map<std::string, std::int64_t>{{kAccount, 1}}));
  Succeed(ip, kAccount);
  EXPECT_FALSE(Record(ip).has_value());
}

// One address is the beginning of another, one is empty and one differs by a trailing space. Each
// must be matched whole, and the empty string is counted like an ordinary address.
TEST_P(AttemptGuardTest, AddressesAreCountedApart) {
  FailTimes("198.51.100.1", 5, seconds(1));
  Fail(*guard_, "198.51.100.10", kAccount);
  Fail(*guard_, "", kAccount);
  EXPECT_TRUE(Blocked("198.51.100.1"));
  EXPECT_FALSE(Blocked("198.51.100.10"));
  EXPECT_FALSE(Blocked(""));
  EXPECT_FALSE(Blocked("198.51.100.1 "));
  EXPECT_EQ(Record("198.51.100.10")->Count, 1);
  EXPECT_EQ(Record("")->Count, 1);
}

// Pruning must be invisible: a guard that sweeps often and one that never sweeps answer every
// question alike over a long random run of failures, successes and pauses around the windows.
TEST(AttemptGuardPruningTest, SweepingNeverChangesADecision) {
  auto clock = std::make_shared<ManualClock>();
  MemoryAttemptGuard sweeping(clock, 2);
  MemoryAttemptGuard keeping(clock, std::numeric_limits<std::size_t>::max());
  // A fixed seed with plain remainders repeats the same run everywhere, because the standard fixes
  // the output of mt19937 but not that of its distributions. A failing step can therefore be
  // replayed.
  std::mt19937 random(20240501);
  const std::vector<std::string> addresses = {"a", "b", "c", "d", "e", "f", "g", "h"};
  // The pauses sit on and beside the 300 s and 600 s limits, where dropping a record one second
  // too early would show.
  const std::vector<seconds> pauses = {seconds(0),   seconds(1),   seconds(60),  seconds(299),
                                       seconds(300), seconds(301), seconds(599), seconds(600)};
  bool swept = false;
  for (int step = 0; step < 20000; ++step) {
    clock->Advance(pauses[random() % pauses.size()]);
    const std::string& ip = addresses[random() % addresses.size()];
    const std::string account = random() % 2 == 0 ? kAccount : "bob@example.com";
    if (random() % 10 == 0) {
      ASSERT_TRUE(sweeping.RegisterSuccess(ip, account));
      ASSERT_TRUE(keeping.RegisterSuccess(ip, account));
    } else {
      ASSERT_TRUE(sweeping.RegisterFail(ip, account));
      ASSERT_TRUE(keeping.RegisterFail(ip, account));
    }
    // Remembers whether the tables ever differed in size. Without the check of this flag at the
    // end, a guard that never swept would pass as well.
    swept = swept || sweeping.size() < keeping.size();
    for (const std::string& other : addresses) {
      ASSERT_EQ(sweeping.IsBlocked(other).value(), keeping.IsBlocked(other).value())
          << "step " << step;
      // The sweeping guard may have dropped a record that the other still holds, so details are
      // compared only where it has one. The answers of IsBlocked must agree in either case.
      const auto kept = sweeping.Record(other).value();
      if (kept) {
        ASSERT_EQ(kept->Count, keeping.Record(other).value()->Count) << "step " << step;
        ASSERT_EQ(kept->LastTry, keeping.Record(other).value()->LastTry) << "step " << step;
        ASSERT_EQ(kept->FailuresByAccount, keeping.Record(other).value()->FailuresByAccount)
            << "step " << step;
      }
    }
  }
  EXPECT_TRUE(swept);
}

// A sweep may drop neither a record whose block still runs, here with 10 s left, nor one whose
// next failure would continue the run, here at the very edge of 300 s.
TEST(AttemptGuardPruningTest, RunningBlockAndRecentRunSurviveASweep) {
  auto clock = std::make_shared<ManualClock>();
  MemoryAttemptGuard guard(clock, 4);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(guard.RegisterFail("blocked", kAccount));
  clock->Advance(seconds(290));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(guard.RegisterFail("counting", kAccount));
  clock->Advance(seconds(300));  // "blocked" failed 590 s ago, "counting" exactly 300 s ago
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(guard.RegisterFail("other-" + std::to_string(i), kAccount));

  EXPECT_TRUE(guard.IsBlocked("blocked").value());
  // This is the fifth failure of the run. Had the sweep dropped the four before it, the count
  // would be 1 and the address would stay free.
  ASSERT_TRUE(guard.RegisterFail("counting", kAccount));
  EXPECT_TRUE(guard.IsBlocked("counting").value());
}

TEST(AttemptGuardPruningTest, TableStaysAsLargeAsTheRecentFailures) {
  auto clock = std::make_shared<ManualClock>();
  MemoryAttemptGuard guard(clock, 16);
  // One new address per second: at most 301 of them can still matter at any moment.
  for (int i = 0; i < 20000; ++i) {
    ASSERT_TRUE(guard.RegisterFail(
        "198.51." + std::to_string(i / 256) + "." + std::to_string(i % 256), kAccount));
    clock->Advance(seconds(1));
    // Failures from 0 to 300 s old make 301 addresses. The bound of 604 leaves room for about as
    // many outdated records to wait for the next sweep.
    ASSERT_LE(guard.size(), 2u * 302u) << i;
  }
}

// The Redis guard's own promises: guards of several instances sharing one Redis count together,
// a record expires once it can no longer affect a decision, and an outage is an error.
TEST(RedisAttemptGuardTest, InstancesCountTogetherAndRecordsExpireWhenTheyNoLongerMatter) {
  // The two guards have separate connections, so the counts can meet only in Redis.
  test::RedisTestServer server;
  auto clock = std::make_shared<ManualClock>();
  RedisAttemptGuard one(clock, redis::ConnectRedis(server.ClientOptions()).value());
  auto redis = redis::ConnectRedis(server.ClientOptions()).value();
  RedisAttemptGuard two(clock, redis);
  const std::string key = "tovarel:attempts:203.0.113.9";

  ASSERT_TRUE(one.RegisterFail("203.0.113.9", kAccount));
  const auto run_ttl = redis->Command({"PTTL", key})->integer;
  // The key lives 1 ms longer than 300 s because a failure at exactly 300 s still continues the
  // run. Redis counts down in real time while the manual clock stands still, hence the second of
  // slack below.
  EXPECT_GT(run_ttl, 299'000);
  EXPECT_LE(run_ttl, 300'001);
  // Even rounds go to two and odd ones to one. With the first failure that makes five, spread over
  // both guards and two accounts, and neither guard saw five by itself.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE((i % 2 ? one : two).RegisterFail("203.0.113.9", "other@example.com"));
  }
  EXPECT_TRUE(one.IsBlocked("203.0.113.9").value());
  EXPECT_TRUE(two.IsBlocked("203.0.113.9").value());
  EXPECT_EQ(one.blocks() + two.blocks(), 1u) << "the failure that blocked counts the block";
  EXPECT_EQ(one.BlockedNow(), 1u);
  const auto block_ttl = redis->Command({"PTTL", key})->integer;
  EXPECT_GT(block_ttl, 599'000);
  EXPECT_LE(block_ttl, 600'001);

  server.Stop();
  const auto blocked = one.IsBlocked("203.0.113.9");
  // Tests whether there is an answer at all, not whether the answer is "not blocked". A caller
  // must be able to tell an outage from a free address.
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), Error::Kind::kUnavailable);
  EXPECT_FALSE(one.RegisterFail("203.0.113.9", kAccount));
}

// Failures, successes, checks and sweeps from several threads at once, over many rounds with the
// clock frozen: every failure is counted once, each record's failures by account add up to its
// count, an address that only ever failed is blocked, and successes take back only their own
// account's failures.
TEST(AttemptGuardConcurrencyTest, MixedOperationsOnManyThreadsKeepEveryCount) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 4000;
  // The clock never moves, so no run or block can end and every failure must still be in a record
  // when the threads are done.
  auto clock = std::make_shared<ManualClock>();
  MemoryAttemptGuard guard(clock, 8);  // small: the sweeps run while others register
  std::atomic<std::uint64_t> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string ip = "10.0.0." + std::to_string((i + t) % 20);
        switch ((i + 3 * t) % 5) {
          case 0:
            EXPECT_TRUE(guard.RegisterSuccess(ip, "bob@example.com"));  // bob never fails
            break;
          case 1:
            (void)guard.IsBlocked(ip);
            (void)guard.Record(ip);
            break;
          default:
            EXPECT_TRUE(guard.RegisterFail(ip, i % 2 == 0 ? kAccount : "cat@example.com"));
            EXPECT_TRUE(guard.RegisterFail("only-fails", kAccount));
            // Three of five rounds add two failures: 2400 rounds in each thread make 4800, and six
            // threads make 28800, half of them on "only-fails".
            failed += 2;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(guard.failures(), failed.load());
  EXPECT_TRUE(guard.IsBlocked("only-fails").value());
  std::int64_t counted = 0;
  for (int n = 0; n < 20; ++n) {
    const auto record = guard.Record("10.0.0." + std::to_string(n)).value();
    ASSERT_TRUE(record) << n;
    std::int64_t by_account = 0;
    for (const auto& [account, failures] : record->FailuresByAccount) by_account += failures;
    EXPECT_EQ(by_account, record->Count) << n;
    EXPECT_EQ(record->FailuresByAccount.count("bob@example.com"), 0u) << n;
    counted += record->Count;
  }
  counted += guard.Record("only-fails").value()->Count;
  EXPECT_EQ(static_cast<std::uint64_t>(counted), failed.load());
  // The twenty numbered addresses and "only-fails". A smaller table would mean that a sweep
  // dropped a record of a current run.
  EXPECT_EQ(guard.size(), 21u);
}

}  // namespace
}  // namespace tovarel
