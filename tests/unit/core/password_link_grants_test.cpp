#include "auth/password_link_grants.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tovarel {
namespace {

using namespace std::chrono_literals;

TEST(PasswordLinkGrantsTest, WithoutStrictLinksEveryAccountOpensAndNothingIsKept) {
  const auto clock = std::make_shared<ManualClock>();
  PasswordLinkGrants grants(clock, /*strict=*/false);
  EXPECT_TRUE(grants.Opens("a"));
  grants.Grant("a", clock->Now() + 1min);
  EXPECT_EQ(grants.size(), 0u);
  grants.Revoke("a");
  EXPECT_TRUE(grants.Opens("a"));
}

TEST(PasswordLinkGrantsTest, AStrictGrantOpensUntilItsEndAndNoLonger) {
  const auto clock = std::make_shared<ManualClock>();
  PasswordLinkGrants grants(clock, /*strict=*/true);
  EXPECT_FALSE(grants.Opens("a"));

  grants.Grant("a", clock->Now() + 15min);
  grants.Grant("a", clock->Now() + 1min);  // a shorter grant takes nothing away
  EXPECT_TRUE(grants.Opens("a"));
  EXPECT_FALSE(grants.Opens("b"));
  clock->Advance(15min);
  EXPECT_TRUE(grants.Opens("a"));  // to its end inclusive
  clock->Advance(1s);
  EXPECT_FALSE(grants.Opens("a"));

  grants.Grant("a", clock->Now() + 24min);  // a link opened later
  EXPECT_TRUE(grants.Opens("a"));
  grants.Revoke("a");  // the password is set
  EXPECT_FALSE(grants.Opens("a"));
}

TEST(PasswordLinkGrantsTest, ExpiredGrantsAreSweptAsTheTableGrows) {
  const auto clock = std::make_shared<ManualClock>();
  PasswordLinkGrants grants(clock, /*strict=*/true);
  for (int i = 0; i < 3000; ++i) {
    grants.Grant("account " + std::to_string(i), clock->Now() + 1min);
    clock->Advance(1s);
  }
  EXPECT_LT(grants.size(), 2100u);
  EXPECT_TRUE(grants.Opens("account 2999"));
}

}  // namespace
}  // namespace tovarel
