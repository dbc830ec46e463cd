/*
 * Checks when an account's password link opens, with grants held in process memory and in Redis.
 * The parameterised fixture runs the shared rules against both stores: Grant sets an end time,
 * Opens compares it with a manual clock, and Revoke ends it early. Two further tests cover what
 * only one store does, namely sweeping the in-memory table and letting Redis expire a key.
 */
#include "auth/password_link_grants.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "support/redis_backend.hpp"

namespace tovarel {
namespace {

using namespace std::chrono_literals;
using test::Backend;

// Every case runs with the grants of this process and with those in Redis.
class PasswordLinkGrantsTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Leaves redis_ null for the memory backend, which makes PasswordLinkGrants keep its own table.
  // The client stays in the fixture so that a test can look into the same database.
  std::unique_ptr<PasswordLinkGrants> MakeGrants(bool strict) {
    redis_ = GetParam() == Backend::kRedis ? test::SharedRedis::Fresh() : nullptr;
    return std::make_unique<PasswordLinkGrants>(clock_, strict, redis_);
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<redis::RedisClient> redis_;
};

INSTANTIATE_TEST_SUITE_P(Backends, PasswordLinkGrantsTest,
                         ::testing::Values(Backend::kMemory, Backend::kRedis), test::BackendName);

TEST_P(PasswordLinkGrantsTest, WithoutStrictLinksEveryAccountOpensAndNothingIsKept) {
  auto grants = MakeGrants(/*strict=*/false);
  EXPECT_TRUE(grants->Opens("a").value());
  ASSERT_TRUE(grants->Grant("a", clock_->Now() + 1min));
  EXPECT_EQ(grants->size(), 0u);
  // DBSIZE counts the keys of the whole database, so a grant stored under any name would show.
  if (redis_) {
    EXPECT_EQ(redis_->Command({"DBSIZE"})->integer, 0);
  }
  ASSERT_TRUE(grants->Revoke("a"));
  EXPECT_TRUE(grants->Opens("a").value());
}

TEST_P(PasswordLinkGrantsTest, AStrictGrantOpensUntilItsEndAndNoLonger) {
  auto grants = MakeGrants(/*strict=*/true);
  EXPECT_FALSE(grants->Opens("a").value());

  ASSERT_TRUE(grants->Grant("a", clock_->Now() + 15min));
  ASSERT_TRUE(grants->Grant("a", clock_->Now() + 1min));  // a shorter grant takes nothing away
  EXPECT_TRUE(grants->Opens("a").value());
  EXPECT_FALSE(grants->Opens("b").value());
  // Only the manual clock moves, not the time of the Redis server, so the key is still there after
  // these steps. Opens must therefore judge the end by the clock it was given and not by the key
  // being gone.
  clock_->Advance(15min);
  EXPECT_TRUE(grants->Opens("a").value());  // to its end inclusive
  clock_->Advance(1s);
  EXPECT_FALSE(grants->Opens("a").value());

  ASSERT_TRUE(grants->Grant("a", clock_->Now() + 24min));  // a link opened later
  EXPECT_TRUE(grants->Opens("a").value());
  ASSERT_TRUE(grants->Revoke("a"));  // the password is set
  EXPECT_FALSE(grants->Opens("a").value());
}

TEST(PasswordLinkGrantsMemoryTest, ExpiredGrantsAreSweptAsTheTableGrows) {
  const auto clock = std::make_shared<ManualClock>();
  PasswordLinkGrants grants(clock, /*strict=*/true);
  // Grants last 60 seconds and start one second apart, so about 60 are live at the end. Without
  // sweeping the table would hold 3000; the bound of 2100 leaves room for a sweep that runs only
  // now and then.
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(grants.Grant("account " + std::to_string(i), clock->Now() + 1min));
    clock->Advance(1s);
  }
  EXPECT_LT(grants.size(), 2100u);
  EXPECT_TRUE(grants.Opens("account 2999").value());
}

TEST(PasswordLinkGrantsRedisTest, AGrantExpiresInRedisWithItsEndAndAnOutageIsAnError) {
  test::RedisTestServer server;
  auto redis = redis::ConnectRedis(server.ClientOptions()).value();
  const auto clock = std::make_shared<ManualClock>();
  PasswordLinkGrants grants(clock, /*strict=*/true, redis);
  ASSERT_TRUE(grants.Grant("a", clock->Now() + 15min));
  // The key is spelled out, which pins its format. The lower bound allows a minute for the time
  // between the two commands, the upper one a single millisecond past the end.
  const auto ttl = redis->Command({"PTTL", "tovarel:password-link:a"})->integer;
  EXPECT_GT(ttl, 14 * 60 * 1000);
  EXPECT_LE(ttl, 15 * 60 * 1000 + 1);

  server.Stop();
  // An outage must be an error and not a plain false, so that a caller can tell "cannot know" from
  // "not granted".
  const auto opens = grants.Opens("a");
  ASSERT_FALSE(opens);
  EXPECT_EQ(opens.error().kind(), Error::Kind::kUnavailable);
  EXPECT_FALSE(grants.Grant("b", clock->Now() + 1min));
}

}  // namespace
}  // namespace tovarel
