/*
 * Checks the stores that keep signed-in sessions by id, one in memory and one in Redis, behind the
 * same interface. Set and SetWithinLimit add sessions, Get reads without removing,
 * CountActiveLogin sweeps what has expired before it counts, and Delete and DeleteUserSessions end
 * sessions early. Callbacks given to OnEnd are told of ended sessions. A ManualClock decides
 * expiry, and the tests advance it rather than wait. Calls return a result that may be an error,
 * so "no session" and "store not reachable" stay apart.
 */
#include "auth/session_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auth/redis_session_store.hpp"
#include "base/clock.hpp"
#include "support/redis_backend.hpp"

namespace tovarel {
namespace {

using std::chrono::seconds;
using test::Backend;

// Every case runs against the store of this process and against the one in Redis.
class SessionStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  static std::unique_ptr<SessionStore> MakeStore(std::shared_ptr<const Clock> clock) {
    if (GetParam() == Backend::kMemory) return NewSessionStore(std::move(clock));
    return std::make_unique<RedisSessionStore>(std::move(clock), test::SharedRedis::Fresh());
  }
  bool memory() const { return GetParam() == Backend::kMemory; }

  // Every username gets the same UserId, so a test that tells accounts apart by id must set
  // another one itself. A negative lives_for makes a session that has already expired when it is
  // stored.
  Session MakeSession(std::string username, Clock::Duration lives_for = SessionDuration) {
    return Session{"6f1c2a9e-0000-4000-8000-000000000001", std::move(username), "User",
                   clock->Now() + lives_for, ""};
  }

  // Must stay above store, whose initializer passes this clock on; members are initialized in the
  // order they are declared.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<SessionStore> store = MakeStore(clock);
};

INSTANTIATE_TEST_SUITE_P(Backends, SessionStoreTest,
                         ::testing::Values(Backend::kMemory, Backend::kRedis), test::BackendName);

// The session under id, or an empty one when there is none; fails the test when the store
// cannot be asked.
Session Find(const SessionStore& store, const std::string& id) {
  auto found = store.Get(id);
  EXPECT_TRUE(found.ok()) << (found ? "" : found.error().message());
  // Two layers are opened here: the result, which may be an error, and the optional inside it,
  // which is empty for an unknown or expired id.
  return found && *found ? **found : Session{};
}

// Returns false for an error too, but the expectation has then already failed the test, so an
// outage cannot pass as "no session".
bool Live(const SessionStore& store, const std::string& id) {
  auto found = store.Get(id);
  EXPECT_TRUE(found.ok()) << (found ? "" : found.error().message());
  return found && found->has_value();
}

TEST_P(SessionStoreTest, GetOfUnknownIdGivesEmptySession) {
  const auto found = store->Get("nope");
  // An unknown id is a successful answer with nothing in it, not an error.
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
  const Session session = Find(*store, "nope");
  EXPECT_EQ(session.Username, "");
  EXPECT_EQ(session.UserId, "");
  EXPECT_EQ(session.Expires, Clock::TimePoint{});
}

// The end is inclusive: at now == Expires the session is still served and counted, and the
// smallest step the store can tell apart ends it.
TEST_P(SessionStoreTest, SessionIsLiveUpToAndIncludingExpires) {
  ASSERT_TRUE(store->Set("id", MakeSession("alice")));

  clock->Advance(SessionDuration);  // now == Expires
  EXPECT_TRUE(Live(*store, "id"));
  EXPECT_EQ(Find(*store, "id").Username, "alice");
  EXPECT_EQ(store->CountActiveLogin("alice").value(), 1);

  // The Redis store keeps expiries to the millisecond, the same on every instance.
  clock->Advance(memory() ? Clock::Duration(std::chrono::nanoseconds(1))
                          : Clock::Duration(std::chrono::milliseconds(1)));
  EXPECT_FALSE(Live(*store, "id"));
  EXPECT_EQ(Find(*store, "id").Username, "");
  if (memory()) {
    EXPECT_EQ(store->size(), 1u) << "Get must not remove expired entries";
  }
}

// Role is changed once in the object that was stored and once in the object that was read. Neither
// change may reach the store, or a caller could raise its own role without Set.
TEST_P(SessionStoreTest, ReadsAreCopies) {
  Session original = MakeSession("alice");
  ASSERT_TRUE(store->Set("id", original));
  original.Role = "SA";
  Session copy = Find(*store, "id");
  EXPECT_EQ(copy.Role, "User");
  EXPECT_EQ(copy.UserId, original.UserId);
  EXPECT_EQ(copy.Expires, original.Expires) << "to the millisecond, as the clock stood still";
  copy.Role = "SA";
  EXPECT_EQ(Find(*store, "id").Role, "User");
}

TEST_P(SessionStoreTest, SetReplacesAndDeleteIsIdempotent) {
  ASSERT_TRUE(store->Set("id", MakeSession("alice")));
  // The id moves from one user to another, so anything kept per user must let go of the old entry;
  // otherwise alice would still be counted for a session that is bob's.
  ASSERT_TRUE(store->Set("id", MakeSession("bob")));
  EXPECT_EQ(store->size(), 1u);
  EXPECT_EQ(Find(*store, "id").Username, "bob");
  EXPECT_EQ(store->CountActiveLogin("alice").value(), 0)
      << "the replaced session is no longer hers";

  ASSERT_TRUE(store->Delete("other"));
  EXPECT_EQ(store->size(), 1u);
  ASSERT_TRUE(store->Delete("id"));
  // Deleting an id that is already gone succeeds, so a repeated sign-out is not an error.
  ASSERT_TRUE(store->Delete("id"));
  EXPECT_EQ(store->size(), 0u);
  EXPECT_FALSE(Live(*store, "id"));
}

TEST_P(SessionStoreTest, DeleteUserSessionsEndsEverySessionOfThatAccountOnly) {
  Session other = MakeSession("bob");
  // Without its own id bob's session would share alice's UserId from MakeSession and be ended with
  // hers.
  other.UserId = "6f1c2a9e-0000-4000-8000-000000000002";
  std::vector<std::string> told;
  store->OnEnd([&](const std::string& id, const Session&) { told.push_back(id); });
  ASSERT_TRUE(store->Set("a1", MakeSession("alice")));
  // In memory an expired session is counted until it is swept; Redis drops it with its key.
  ASSERT_TRUE(store->Set("a2", MakeSession("alice", memory() ? -seconds(1) : SessionDuration)));
  ASSERT_TRUE(store->Set("b1", other));

  EXPECT_EQ(store->DeleteUserSessions(MakeSession("alice").UserId).value(), 2u);
  EXPECT_EQ(store->size(), 1u);
  EXPECT_TRUE(Live(*store, "b1"));
  EXPECT_FALSE(Live(*store, "a1"));
  // A second call finds nothing, returns 0 and tells nobody, which the list of two ids below
  // confirms.
  EXPECT_EQ(store->DeleteUserSessions(MakeSession("alice").UserId).value(), 0u);
  // The order in which an account's sessions end is not part of the contract, so the ids are
  // sorted before they are compared.
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::string>{"a1", "a2"}));
}

// Asking for one user clears the expired sessions of all: of five stored, only bob's has run out,
// and four remain although the question was about alice.
TEST_P(SessionStoreTest, CountActiveLoginSweepsExpiredSessionsOfEveryUser) {
  ASSERT_TRUE(store->Set("a1", MakeSession("alice")));
  ASSERT_TRUE(store->Set("a2", MakeSession("alice")));
  ASSERT_TRUE(store->Set("b1", MakeSession("bob", -seconds(1))));
  ASSERT_TRUE(store->Set("c1", MakeSession("carol")));
  ASSERT_TRUE(store->Set("A1", MakeSession("Alice")));

  EXPECT_EQ(store->CountActiveLogin("alice").value(), 2)
      << "byte for byte: \"Alice\" is someone else";
  EXPECT_EQ(store->size(), 4u);
  EXPECT_FALSE(Live(*store, "b1"));
  EXPECT_TRUE(Live(*store, "c1"));
  EXPECT_EQ(store->CountActiveLogin("nobody").value(), 0);
}

TEST_P(SessionStoreTest, SweepKeepsEveryLiveEntryOfALargeTable) {
  // Erasing while iterating must neither skip nor revisit survivors.
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(store->Set("id" + std::to_string(i),
                           MakeSession("u", i % 2 ? SessionDuration : -seconds(1))));
  }
  // Odd numbers are live and even ones expired, so 250 of 500 must stay. The second count shows
  // that a sweep with nothing to remove leaves them alone.
  EXPECT_EQ(store->CountActiveLogin("u").value(), 250);
  EXPECT_EQ(store->size(), 250u);
  EXPECT_EQ(store->CountActiveLogin("u").value(), 250);
}

// Sessions expire in another order than they were made, and one id is given to another account
// with a later expiry: at every moment the live sessions, and only they, are served and counted,
// and the expired ones are swept and told of once.
TEST_P(SessionStoreTest, SweepsExactlyTheExpiredWhateverTheOrderTheyWereMadeIn) {
  struct Made {
    std::string username;
    seconds lives_for;
  };
  const std::vector<std::string> users = {"ann", "bob", "cat"};
  std::map<std::string, Made> model;  // id -> its last session
  std::set<std::string> told;
  store->OnEnd([&](const std::string& id, const Session&) { told.insert(id); });
  // Writes to the store and to the model together, so the model holds the last owner and lifetime
  // of each id, as the store should.
  const auto set = [&](const std::string& id, const std::string& user, seconds lives_for) {
    ASSERT_TRUE(store->Set(id, Session{"uid-" + user, user, "User", clock->Now() + lives_for, ""}));
    model[id] = {user, lives_for};
  };
  // 37 and 60 share no factor, so the lifetimes are 1 to 60 s, each once, in mixed order: 1, 38,
  // 15 and so on. Ann gets the 20 sessions whose number divides by 3; s0 then passes to bob, which
  // leaves her 19.
  for (int i = 0; i < 60; ++i) {
    set("s" + std::to_string(i), users[static_cast<std::size_t>(i) % 3], seconds(1 + i * 37 % 60));
  }
  set("s0", "bob", seconds(90));  // was ann's, for 1 s

  // Ann's sessions end with her account; the one now bob's stays.
  EXPECT_EQ(store->DeleteUserSessions("uid-ann").value(), 19u);
  std::set<std::string> expected_told;
  // Drops ann's sessions from the model and expects each to have been told of. The iterator comes
  // from erase, since the erased one is no longer valid. s0 is not among them: replacing a session
  // is not told as an end.
  for (auto it = model.begin(); it != model.end();) {
    if (it->second.username != "ann") {
      ++it;
      continue;
    }
    expected_told.insert(it->first);
    it = model.erase(it);
  }

  // second is the time passed since the sessions were made, as the clock moves by the same 5 s.
  // The last round, at 95 s, comes after the longest lifetime of 90 s, so by then everything has
  // expired.
  for (int second = 0; second <= 95; second += 5) {
    std::map<std::string, int> counts;
    for (const auto& [id, made] : model) {
      const bool live = second <= made.lives_for.count();
      EXPECT_EQ(Live(*store, id), live) << id << " at " << second << " s";
      if (live) {
        ++counts[made.username];
      } else {
        expected_told.insert(id);
      }
    }
    // These calls do the sweeping, so the size and the list of told ids can be compared only after
    // them.
    for (const auto& user : users) {
      EXPECT_EQ(store->CountActiveLogin(user).value(), counts[user]) << user << " at " << second;
    }
    if (memory()) {
      EXPECT_EQ(store->size(), static_cast<std::size_t>(counts["bob"] + counts["cat"]));
      EXPECT_EQ(told, expected_told) << "at " << second << " s";
    }
    clock->Advance(seconds(5));
  }
}

// A refused sign-in is a successful call that answers false and stores nothing. The limit is
// counted per user, so bob gets in while alice is full, and a1, a2 and b1 make the three entries.
TEST_P(SessionStoreTest, SetWithinLimitAddsBelowTheLimitOnly) {
  ASSERT_TRUE(store->Set("old", MakeSession("alice", -seconds(1))));
  EXPECT_TRUE(store->SetWithinLimit("a1", MakeSession("alice"), 2).value());
  EXPECT_TRUE(store->SetWithinLimit("a2", MakeSession("alice"), 2).value())
      << "the expired one is swept";
  EXPECT_FALSE(store->SetWithinLimit("a3", MakeSession("alice"), 2).value());
  EXPECT_FALSE(Live(*store, "a3"));
  EXPECT_TRUE(store->SetWithinLimit("b1", MakeSession("bob"), 2).value());
  EXPECT_EQ(store->size(), 3u);
}

// Many sign-ins to one account at the same moment: the limit holds however they interleave.
TEST_P(SessionStoreTest, RacingSignInsNeverPassTheLimit) {
  constexpr int kThreads = 8;
  // Each round uses a new name, so sessions from earlier rounds cannot fill the limit.
  for (int round = 0; round < 50; ++round) {
    const std::string name = "user" + std::to_string(round);
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const auto stored =
            store->SetWithinLimit(name + "-" + std::to_string(t), MakeSession(name), 2);
        if (stored && *stored) ++added;
      });
    }
    for (auto& thread : threads) thread.join();
    // Exactly two, not at most two: a store that turned away all racing threads, or failed their
    // calls, would keep the limit but fail here. Six of the eight must be refused.
    ASSERT_EQ(added.load(), 2) << name;
    ASSERT_EQ(store->CountActiveLogin(name).value(), 2) << name;
  }
}

TEST_P(SessionStoreTest, ConcurrentReadersNeverSeeAHalfWrittenSession) {
  // The two sessions differ in id, name and role, and their long names differ in length, so a mix
  // of both matches neither in the check below.
  const Session a{"id-a", std::string(200, 'a'), "SA", clock->Now() + SessionDuration, ""};
  const Session b{"id-b", std::string(300, 'b'), "User", clock->Now() + SessionDuration, ""};
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto found = store->Get("shared");
        // Finding nothing is normal here, because the writer deletes the entry every seventh
        // round.
        if (!found || !*found) continue;
        const Session& s = **found;
        const bool is_a = s.UserId == a.UserId && s.Username == a.Username && s.Role == a.Role;
        const bool is_b = s.UserId == b.UserId && s.Username == b.Username && s.Role == b.Role;
        if (!is_a && !is_b) torn.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    (void)store->Set("shared", i % 2 ? a : b);
    if (i % 7 == 0) (void)store->Delete("shared");
    if (i % 101 == 0) (void)store->CountActiveLogin("x");
  }
  stop.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

// The Redis store's own promises: the session key lives as long as the session, every end by
// Delete or DeleteUserSessions is announced to all instances, and an outage is an error, never
// "signed out".
TEST(RedisSessionStoreTest, KeysExpireWithTheSessionAndEndsArePublished) {
  test::RedisTestServer server;
  const auto options = server.ClientOptions();
  auto redis = redis::ConnectRedis(options).value();
  auto clock = std::make_shared<ManualClock>();
  RedisSessionStore store(clock, redis);
  const Session alice{"6f1c2a9e-0000-4000-8000-000000000001", "alice", "User",
                      clock->Now() + SessionDuration, ""};
  ASSERT_TRUE(store.Set("s1", alice));
  ASSERT_TRUE(store.Set("s2", alice));
  // PTTL answers in milliseconds. The key may not outlive the 30 minutes of the session, and the
  // minute of slack covers the real time the test takes.
  const auto ttl = redis->Command({"PTTL", "tovarel:session:s1"}).value().integer;
  EXPECT_GT(ttl, 29 * 60 * 1000);
  EXPECT_LE(ttl, 30 * 60 * 1000);

  // Listening needs a connection of its own, as one that has subscribed no longer takes ordinary
  // commands.
  auto subscriber =
      redis::RedisConnection::Open(options.url, options.connect_timeout, std::chrono::seconds(5));
  ASSERT_TRUE(subscriber);
  // The subscription must stand before the first session ends: Redis does not keep published
  // messages for later listeners.
  ASSERT_TRUE((*subscriber)->Command({"SUBSCRIBE", std::string(kSessionEndedChannel)}));
  ASSERT_TRUE(store.Delete("s1"));
  ASSERT_EQ(store.DeleteUserSessions(alice.UserId).value(), 1u);
  // The messages are expected in the order in which the sessions ended: s1 by Delete, then s2 by
  // DeleteUserSessions, which found only that one left.
  for (const std::string id : {"s1", "s2"}) {
    const auto message = (*subscriber)->ReadReply();
    ASSERT_TRUE(message) << message.error().message();
    ASSERT_EQ(message->elements.size(), 3u);
    // A published message arrives as three elements: its kind, the channel and the payload.
    const std::string& payload = message->elements[2].text;
    EXPECT_NE(payload.find("\"session\":\"" + id + "\""), std::string::npos) << payload;
    EXPECT_NE(payload.find("\"user\":\"" + alice.UserId + "\""), std::string::npos) << payload;
    EXPECT_NE(payload.find("\"origin\":\"" + store.instance() + "\""), std::string::npos)
        << payload;
  }
}

// Each call after the stop must yield an error. Taking the outage for an empty answer would sign
// everybody out, and for SetWithinLimit it would hide that nothing was stored.
TEST(RedisSessionStoreTest, AnOutageIsAnErrorAndNeverASignedOutAnswer) {
  test::RedisTestServer server;
  auto clock = std::make_shared<ManualClock>();
  RedisSessionStore store(clock, redis::ConnectRedis(server.ClientOptions()).value());
  ASSERT_TRUE(store.Set("s1", Session{"u1", "alice", "User", clock->Now() + SessionDuration, ""}));
  server.Stop();
  const auto found = store.Get("s1");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), Error::Kind::kUnavailable);
  EXPECT_FALSE(store.SetWithinLimit("s2", Session{"u1", "alice", "User", {}, ""}, 2));
  EXPECT_FALSE(store.Delete("s1"));
  EXPECT_FALSE(store.DeleteUserSessions("u1"));
}

// Sign-ins, reads, sign-outs, account deletions, sweeps and time passing, all at once on several
// threads for many rounds: no account ever holds more sessions than the device limit, and every
// session stored is, at the end, either still in the table or was told ended exactly once.
TEST(SessionStoreConcurrencyTest, MixedOperationsOnManyThreadsKeepTheLimitAndTheCount) {
  auto clock = std::make_shared<ManualClock>();
  auto store = NewSessionStore(clock);
  constexpr int kThreads = 6;
  constexpr int kRounds = 3000;
  constexpr int kLimit = 2;
  const std::vector<std::string> users = {"ann", "bob", "cat"};
  // Sessions may be ended by a delete or a sweep on any of the threads, so the callback can run on
  // several at once and the map needs a lock.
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
        // Thread and round make the id unique, so no session replaces another and each one counted
        // in stored has an end of its own to account for.
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        // 7 and 8 share no factor, so any eight rounds in a row take each case once. Thread 0 goes
        // 0, 7, 6, 5 and so on down to 1, and three rounds of eight are sign-ins.
        switch ((i * 7 + t) % 8) {
          case 0:
          case 1:
          case 2: {
            // Short sessions too, so that the sweeps end some of them.
            Session session{"uid-" + user, user, "User", clock->Now() + seconds(1 + i % 3), ""};
            if (store->SetWithinLimit(id, session, kLimit).value()) {
              ++stored;
              mine.push_back(id);
            }
            // Asked right after the sign-in, while other threads sign in to the same account, so a
            // limit passed only for a moment can be caught too.
            if (store->CountActiveLogin(user).value() > kLimit) ++over_limit;
            break;
          }
          case 3:
            if (!mine.empty()) (void)store->Get(mine[static_cast<std::size_t>(i) % mine.size()]);
            break;
          case 4:
            if (!mine.empty()) {
              // The id may already have been swept or ended with its account. Delete must still
              // succeed, and must not tell of the end a second time.
              EXPECT_TRUE(store->Delete(mine.back()));
              mine.pop_back();
            }
            break;
          case 5:
            // Only thread 2 gets through here: i leaves 5 when divided by 8, and 7 * 5 + t leaves
            // 5 only for t = 2. It does so in 47 rounds, on all three accounts in turn.
            if (i % 64 == 5) (void)store->DeleteUserSessions("uid-" + user);
            break;
          case 6:
            // All threads share this clock, so time moves on while others store and count, and the
            // lifetimes of 1 to 3 s run out during the test.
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
    // This count sweeps as well, so the size of the table below must equal the live sessions
    // exactly.
    const int count = store->CountActiveLogin(user).value();
    EXPECT_LE(count, kLimit) << user;
    live += count;
  }
  EXPECT_EQ(store->size(), static_cast<std::size_t>(live)) << "the sweep left an expired entry";
  std::lock_guard lock(ended_mu);
  for (const auto& [id, times] : ended) EXPECT_EQ(times, 1) << id;
  // The balance of the whole run: each stored session is either told ended or still live. A lost
  // one makes the sum too small.
  EXPECT_EQ(static_cast<int>(ended.size()) + live, stored.load());
}

// The id must have its full length, with leading zeros kept, and use one letter case. Fifty ids
// without a repeat show that the generator does not start over at each call.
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
