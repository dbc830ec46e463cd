#include "database/connection_pool.hpp"

#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tovarel {
namespace {

// Real in-memory SQLite connections, counted; the first `failures` opens fail.
struct CountingOpener {
  std::atomic<int> opens{0};
  std::atomic<int> failures{0};

  ConnectionPool::Opener Make() {
    return [this] {
      if (failures > 0) {
        --failures;
        throw std::runtime_error("server went away");
      }
      ++opens;
      return std::make_unique<soci::session>(soci::sqlite3, ":memory:");
    };
  }
};

TEST(ConnectionPoolTest, ReusesAnIdleConnection) {
  CountingOpener opener;
  ConnectionPool pool(opener.Make(), 4);
  for (int i = 0; i < 3; ++i) {
    auto lease = pool.Acquire();
    ASSERT_TRUE(lease.ok());
    EXPECT_EQ(lease->session().get_backend_name(), "sqlite3");
    EXPECT_EQ(lease->reused(), i > 0);
  }
  EXPECT_EQ(opener.opens, 1);
  EXPECT_EQ(pool.open_count(), 1u);
}

TEST(ConnectionPoolTest, ABrokenConnectionIsReplacedAtTheNextStatement) {
  CountingOpener opener;
  ConnectionPool pool(opener.Make(), 1);
  {
    auto lease = pool.Acquire();
    ASSERT_TRUE(lease.ok());
    lease->Discard();
  }
  EXPECT_EQ(pool.open_count(), 0u);
  auto next = pool.Acquire();
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(opener.opens, 2);
}

// A fresh lease is a new connection even when an idle one waits; in a full pool the longest idle
// connection is closed to make room for it.
TEST(ConnectionPoolTest, AFreshLeaseIsANewConnection) {
  CountingOpener opener;
  ConnectionPool pool(opener.Make(), 2);
  { auto warm = pool.Acquire(); }
  {
    auto fresh = pool.AcquireFresh();
    ASSERT_TRUE(fresh.ok());
    EXPECT_FALSE(fresh->reused());
    EXPECT_EQ(opener.opens, 2);
  }
  EXPECT_EQ(pool.open_count(), 2u);  // full, both idle
  auto busy = pool.Acquire();
  auto fresh = pool.AcquireFresh();
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->reused());
  EXPECT_EQ(opener.opens, 3);
  EXPECT_EQ(pool.open_count(), 2u);
}

TEST(ConnectionPoolTest, AFailedOpenIsAnErrorAndFreesItsSlot) {
  CountingOpener opener;
  opener.failures = 1;
  ConnectionPool pool(opener.Make(), 1);
  auto failed = pool.Acquire();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "server went away");
  EXPECT_EQ(pool.open_count(), 0u);

  auto recovered = pool.Acquire();  // would wait for ever if the slot had leaked
  ASSERT_TRUE(recovered.ok());
  EXPECT_EQ(pool.open_count(), 1u);
}

TEST(ConnectionPoolTest, AFullPoolHandsOverAGivenBackConnection) {
  CountingOpener opener;
  ConnectionPool pool(opener.Make(), 2);
  auto first = pool.Acquire();
  std::optional<Result<ConnectionPool::Lease>> second(pool.Acquire());
  ASSERT_TRUE(first.ok() && second->ok());

  std::atomic<bool> served{false};
  std::thread waiter([&] {
    auto third = pool.Acquire();
    served = third.ok();
  });
  second.reset();  // gives its connection back
  waiter.join();

  EXPECT_TRUE(served);
  EXPECT_EQ(opener.opens, 2);  // the third caller got the returned connection, not a new one
  EXPECT_EQ(pool.open_count(), 2u);
}

// What the metrics page shows of the pool: a failed open, a borrower that waited and how long,
// a connection given back broken, and the connections open and idle.
TEST(ConnectionPoolTest, CountsFailedOpensWaitsAndBrokenConnections) {
  CountingOpener opener;
  opener.failures = 1;
  ConnectionPool pool(opener.Make(), 1);
  EXPECT_FALSE(pool.Acquire().ok());
  std::optional<Result<ConnectionPool::Lease>> held(pool.Acquire());
  ASSERT_TRUE(held->ok());
  EXPECT_EQ(pool.stats().waits, 0u);

  std::thread waiter([&] {
    auto lease = pool.Acquire();
    ASSERT_TRUE(lease.ok());
    lease->Discard();
  });
  while (pool.stats().waits == 0) std::this_thread::yield();
  held.reset();
  waiter.join();

  const ConnectionPool::Stats stats = pool.stats();
  EXPECT_EQ(stats.max_size, 1u);
  EXPECT_EQ(stats.open_failures, 1u);
  EXPECT_EQ(stats.waits, 1u);
  EXPECT_EQ(stats.discarded, 1u);
  EXPECT_EQ(stats.open, 0u);
  EXPECT_EQ(pool.wait_time().Read().count, 1u);

  { auto idle = pool.Acquire(); }
  EXPECT_EQ(pool.stats().open, 1u);
  EXPECT_EQ(pool.stats().idle, 1u);
}

// Borrowers on several threads, many rounds, mixing plain and fresh leases, statements and broken
// connections: never more connections open than the bound, no connection lent to two borrowers
// at once, and at the end every connection opened is either idle in the pool or was closed.
TEST(ConnectionPoolTest, ManyBorrowersNeverShareAConnectionOrPassTheBound) {
  constexpr std::size_t kMax = 3;
  constexpr int kThreads = 6;
  constexpr int kRounds = 400;
  CountingOpener opener;
  ConnectionPool pool(opener.Make(), kMax);
  std::mutex mu;
  std::set<const soci::session*> lent;
  std::atomic<int> shared{0};
  std::atomic<int> over_bound{0};
  std::atomic<int> failed{0};
  std::atomic<int> discarded{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto lease = (i + t) % 7 == 0 ? pool.AcquireFresh() : pool.Acquire();
        if (!lease.ok()) {
          ++failed;
          continue;
        }
        soci::session& session = lease->session();
        {
          std::lock_guard lock(mu);
          if (!lent.insert(&session).second) ++shared;
        }
        if (pool.open_count() > kMax) ++over_bound;
        int answer = -1;
        soci::statement statement(session);
        statement.exchange(soci::into(answer));
        statement.alloc();
        statement.prepare("SELECT " + std::to_string(i));
        statement.define_and_bind();
        statement.execute(true);
        if (answer != i) ++failed;
        {
          std::lock_guard lock(mu);
          lent.erase(&session);
        }
        if ((i * 3 + t) % 11 == 0) {
          lease->Discard();
          ++discarded;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(shared.load(), 0);
  EXPECT_EQ(over_bound.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  const ConnectionPool::Stats stats = pool.stats();
  EXPECT_EQ(stats.discarded, static_cast<std::uint64_t>(discarded.load()));
  EXPECT_EQ(stats.open, stats.idle) << "a lease was never given back";
  EXPECT_LE(stats.open, kMax);
  EXPECT_GE(static_cast<std::size_t>(opener.opens.load()), stats.open + stats.discarded);
}

}  // namespace
}  // namespace tovarel
