#include "auth/session_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"

namespace tovarel {
namespace {

using std::chrono::seconds;

class SessionStoreTest : public ::testing::Test {
 protected:
  Session MakeSession(std::string username, Clock::Duration lives_for = SessionDuration) {
    return Session{"6f1c2a9e-0000-4000-8000-000000000001", std::move(username), "User",
                   clock->Now() + lives_for, ""};
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<SessionStore> store = NewSessionStore(clock);
};

TEST_F(SessionStoreTest, GetOfUnknownIdGivesEmptySession) {
  auto [session, found] = store->Get("nope");
  EXPECT_FALSE(found);
  EXPECT_EQ(session.Username, "");
  EXPECT_EQ(session.UserId, "");
  EXPECT_EQ(session.Expires, Clock::TimePoint{});
}

TEST_F(SessionStoreTest, SessionIsLiveUpToAndIncludingExpires) {
  store->Set("id", MakeSession("alice"));

  clock->Advance(SessionDuration);  // now == Expires
  auto [at_expiry, live_at_expiry] = store->Get("id");
  EXPECT_TRUE(live_at_expiry);
  EXPECT_EQ(at_expiry.Username, "alice");
  EXPECT_EQ(store->CountActiveLogin("alice"), 1);

  clock->Advance(std::chrono::nanoseconds(1));
  auto [after, live_after] = store->Get("id");
  EXPECT_FALSE(live_after);
  EXPECT_EQ(after.Username, "");
  EXPECT_EQ(store->size(), 1u) << "Get must not remove expired entries";
}

TEST_F(SessionStoreTest, ReadsAreCopies) {
  Session original = MakeSession("alice");
  store->Set("id", original);
  original.Role = "SA";
  auto [copy, found] = store->Get("id");
  ASSERT_TRUE(found);
  EXPECT_EQ(copy.Role, "User");
  copy.Role = "SA";
  EXPECT_EQ(store->Get("id").first.Role, "User");
}

TEST_F(SessionStoreTest, SetReplacesAndDeleteIsIdempotent) {
  store->Set("id", MakeSession("alice"));
  store->Set("id", MakeSession("bob"));
  EXPECT_EQ(store->size(), 1u);
  EXPECT_EQ(store->Get("id").first.Username, "bob");

  store->Delete("other");
  EXPECT_EQ(store->size(), 1u);
  store->Delete("id");
  store->Delete("id");
  EXPECT_EQ(store->size(), 0u);
  EXPECT_FALSE(store->Get("id").second);
}

TEST_F(SessionStoreTest, DeleteUserSessionsEndsEverySessionOfThatAccountOnly) {
  Session other = MakeSession("bob");
  other.UserId = "6f1c2a9e-0000-4000-8000-000000000002";
  store->Set("a1", MakeSession("alice"));
  store->Set("a2", MakeSession("alice", -seconds(1)));
  store->Set("b1", other);

  EXPECT_EQ(store->DeleteUserSessions(MakeSession("alice").UserId), 2u);
  EXPECT_EQ(store->size(), 1u);
  EXPECT_TRUE(store->Get("b1").second);
  EXPECT_EQ(store->DeleteUserSessions(MakeSession("alice").UserId), 0u);
}

TEST_F(SessionStoreTest, CountActiveLoginSweepsExpiredSessionsOfEveryUser) {
  store->Set("a1", MakeSession("alice"));
  store->Set("a2", MakeSession("alice"));
  store->Set("b1", MakeSession("bob", -seconds(1)));
  store->Set("c1", MakeSession("carol"));
  store->Set("A1", MakeSession("Alice"));

  EXPECT_EQ(store->CountActiveLogin("alice"), 2) << "byte for byte: \"Alice\" is someone else";
  EXPECT_EQ(store->size(), 4u);
  EXPECT_FALSE(store->Get("b1").second);
  EXPECT_TRUE(store->Get("c1").second);
  EXPECT_EQ(store->CountActiveLogin("nobody"), 0);
}

TEST_F(SessionStoreTest, SweepKeepsEveryLiveEntryOfALargeTable) {
  // Erasing while iterating must neither skip nor revisit survivors.
  for (int i = 0; i < 500; ++i) {
    store->Set("id" + std::to_string(i), MakeSession("u", i % 2 ? SessionDuration : -seconds(1)));
  }
  EXPECT_EQ(store->CountActiveLogin("u"), 250);
  EXPECT_EQ(store->size(), 250u);
  EXPECT_EQ(store->CountActiveLogin("u"), 250);
}

TEST_F(SessionStoreTest, SetWithinLimitAddsBelowTheLimitOnly) {
  store->Set("old", MakeSession("alice", -seconds(1)));
  EXPECT_TRUE(store->SetWithinLimit("a1", MakeSession("alice"), 2));
  EXPECT_TRUE(store->SetWithinLimit("a2", MakeSession("alice"), 2)) << "the expired one is swept";
  EXPECT_FALSE(store->SetWithinLimit("a3", MakeSession("alice"), 2));
  EXPECT_FALSE(store->Get("a3").second);
  EXPECT_TRUE(store->SetWithinLimit("b1", MakeSession("bob"), 2));
  EXPECT_EQ(store->size(), 3u);
}

// Many sign-ins to one account at the same moment: the limit holds however they interleave.
TEST_F(SessionStoreTest, RacingSignInsNeverPassTheLimit) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    const std::string name = "user" + std::to_string(round);
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        if (store->SetWithinLimit(name + "-" + std::to_string(t), MakeSession(name), 2)) ++added;
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(added.load(), 2) << name;
    ASSERT_EQ(store->CountActiveLogin(name), 2) << name;
  }
}

TEST_F(SessionStoreTest, ConcurrentReadersNeverSeeAHalfWrittenSession) {
  const Session a{"id-a", std::string(200, 'a'), "SA", clock->Now() + SessionDuration, ""};
  const Session b{"id-b", std::string(300, 'b'), "User", clock->Now() + SessionDuration, ""};
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto [s, found] = store->Get("shared");
        if (!found) continue;
        const bool is_a = s.UserId == a.UserId && s.Username == a.Username && s.Role == a.Role;
        const bool is_b = s.UserId == b.UserId && s.Username == b.Username && s.Role == b.Role;
        if (!is_a && !is_b) torn.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    store->Set("shared", i % 2 ? a : b);
    if (i % 7 == 0) store->Delete("shared");
    if (i % 101 == 0) (void)store->CountActiveLogin("x");
  }
  stop.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

// Sign-ins, reads, sign-outs, account deletions, sweeps and time passing, all at once on several
// threads for many rounds: no account ever holds more sessions than the device limit, and every
// session stored is, at the end, either still in the table or was told ended exactly once.
TEST_F(SessionStoreTest, MixedOperationsOnManyThreadsKeepTheLimitAndTheCount) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 3000;
  constexpr int kLimit = 2;
  const std::vector<std::string> users = {"ann", "bob", "cat"};
  std::mutex ended_mu;
  std::map<std::string, int> ended;  // id -> times told
  store->OnEnd([&](const std::string& id, const Session&) {
    std::lock_guard lock(ended_mu);
    ++ended[id];
  });

  std::atomic<int> stored{0};
  std::atomic<int> over_limit{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::string> mine;
      for (int i = 0; i < kRounds; ++i) {
        const std::string& user = users[static_cast<std::size_t>(i + t) % users.size()];
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        switch ((i * 7 + t) % 8) {
          case 0:
          case 1:
          case 2: {
            // Short sessions too, so that the sweeps end some of them.
            Session session{"uid-" + user, user, "User", clock->Now() + seconds(1 + i % 3), ""};
            if (store->SetWithinLimit(id, session, kLimit)) {
              ++stored;
              mine.push_back(id);
            }
            if (store->CountActiveLogin(user) > kLimit) ++over_limit;
            break;
          }
          case 3:
            if (!mine.empty()) (void)store->Get(mine[static_cast<std::size_t>(i) % mine.size()]);
            break;
          case 4:
            if (!mine.empty()) {
              store->Delete(mine.back());
              mine.pop_back();
            }
            break;
          case 5:
            if (i % 64 == 5) (void)store->DeleteUserSessions("uid-" + user);
            break;
          case 6:
            clock->Advance(std::chrono::milliseconds(250));
            break;
          default:
            (void)store->size();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(over_limit.load(), 0);
  int live = 0;
  for (const auto& user : users) {
    const int count = store->CountActiveLogin(user);
    EXPECT_LE(count, kLimit) << user;
    live += count;
  }
  EXPECT_EQ(store->size(), static_cast<std::size_t>(live)) << "the sweep left an expired entry";
  std::lock_guard lock(ended_mu);
  for (const auto& [id, times] : ended) EXPECT_EQ(times, 1) << id;
  EXPECT_EQ(static_cast<int>(ended.size()) + live, stored.load());
}

TEST(RandomIdTest, SixtyFourLowerCaseHexDigitsAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = randomID();
    ASSERT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace tovarel
