// Two App instances sharing one Redis and one database, as instances behind one front server do:
// the device limit, sign-out, the sign-in guard and an outage of Redis.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "auth/session_store.hpp"
#include "base/logger.hpp"
#include "support/app_fixture.hpp"
#include "support/browser.hpp"
#include "support/redis_server.hpp"

namespace tovarel {
namespace {

using test::Browser;
using test::Response;

// Every test drives two App instances that share a Redis server and a database file, and checks
// that what one instance records binds the other. Browsers are spread over the two ports, so a
// limit or session kept in one process's memory would give different counts or replies. The last
// test stops and restarts Redis and follows the replies and the log through the outage.
constexpr char kPassword[] = "Correct-horse-1";
constexpr char kEmail[] = "ada@example.com";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class RedisStateTest : public ::testing::Test {
 protected:
  // Both instances get the same Redis URL; an empty database path leaves the choice of file to
  // TestApp.
  test::TestAppOptions Options(std::filesystem::path database = {}) const {
    test::TestAppOptions options;
    options.redis_url = redis_.url();
    options.database_file = std::move(database);
    return options;
  }

  // The session cookie of one browser, given to another (on the other instance).
  static void ShareSession(const Browser& signed_in, Browser& other) {
    // A browser without a session hands over an empty value, and the failure then shows in the
    // reply to the next request.
    other.set_cookie("session_id", signed_in.cookie("session_id").value_or(""));
  }

  // The order of these members matters: Options reads the URL of redis_, and two_ opens the
  // database in the directory of one_, so each must exist before the next is built.
  test::RedisTestServer redis_;
  test::TestApp one_{Options()};
  test::TestApp two_{Options(one_.dir() / "tovarel.db")};
};

TEST_F(RedisStateTest, ASessionMadeOnOneInstanceIsServedByTheOtherAndSignOutEndsItOnBoth) {
  one_.CreateAccount({.email = kEmail, .password = kPassword});
  Browser ada(one_.port());
  ASSERT_EQ(ada.SignIn("/auth/login", kEmail, kPassword).status, 303);
  Browser ada_on_two(two_.port());
  ShareSession(ada, ada_on_two);
  // The second instance never saw this sign-in, so it can only know the session through the shared
  // store.
  EXPECT_EQ(ada_on_two.Get("/customer/home").status, 200);
  EXPECT_EQ(ada.Get("/customer/home").status, 200);

  // Sign-out on the second instance; the first no longer knows the session.
  ASSERT_EQ(ada_on_two.Get("/auth/logout").status, 303);
  const Response after = ada.Get("/customer/home");
  EXPECT_EQ(after.status, 303);
  EXPECT_EQ(after.headers.GetOr("Location"), "/auth/login");
  EXPECT_FALSE(one_.app().sessions().Get(ada.cookie("session_id").value()).value().has_value());
}

TEST_F(RedisStateTest, SignInsRacingOnBothInstancesNeverPassTheDeviceLimit) {
  one_.CreateAccount({.email = kEmail, .password = kPassword});
  constexpr int kBrowsers = 6;
  std::atomic<int> signed_in{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kBrowsers; ++i) {
    threads.emplace_back([&, i] {
      // Even numbers go to the first instance and odd ones to the second, three browsers each.
      // Limits counted per instance would let in two on each side, four in all, where the shared
      // limit allows two.
      Browser browser((i % 2 ? two_ : one_).port());
      const Response reply = browser.SignIn("/auth/login", kEmail, kPassword);
      if (reply.status == 303) ++signed_in;
      // A refusal is a 200 page that names the limit. A reply of any other kind is counted
      // nowhere, so the totals of 2 and 4 also prove that all six attempts ended as expected.
      if (reply.status == 200 && Contains(reply.body, "2 devices")) ++refused;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(signed_in.load(), 2);
  EXPECT_EQ(refused.load(), kBrowsers - 2);
  EXPECT_EQ(two_.app().sessions().CountActiveLogin(kEmail).value(), 2);
}

TEST_F(RedisStateTest, FiveWrongPasswordsSpreadOverBothInstancesBlockTheAddress) {
  one_.CreateAccount({.email = kEmail, .password = kPassword});
  for (int i = 0; i < 5; ++i) {
    // Attempts 0, 2 and 4 go to the first instance, 1 and 3 to the second, so neither sees five by
    // itself. A new browser each time shows that the count does not hang on cookies.
    Browser guesser((i % 2 ? two_ : one_).port());
    const Response wrong = guesser.SignIn("/auth/login", kEmail, "wrong-" + std::to_string(i));
    ASSERT_EQ(wrong.status, 200) << i;
  }
  for (test::TestApp* app : {&one_, &two_}) {
    Browser ada(app->port());
    // The password is right this time, so the 429 comes from the guard; the fifth wrong attempt
    // was still answered with 200.
    const Response blocked = ada.SignIn("/auth/login", kEmail, kPassword);
    EXPECT_EQ(blocked.status, 429);
    EXPECT_FALSE(blocked.headers.GetOr("Retry-After").empty());
    EXPECT_FALSE(blocked.SetCookieLine("session_id"));
  }
}

TEST_F(RedisStateTest, WhileRedisIsDownRequestsThatNeedItAre503AndServedAgainWhenItReturns) {
  one_.CreateAccount({.email = kEmail, .password = kPassword});
  Browser ada(one_.port());
  ASSERT_EQ(ada.SignIn("/auth/login", kEmail, kPassword).status, 303);

  // Capturing starts just before the outage, so the count at the end covers this outage and the
  // recovery.
  LogCapture log;
  redis_.Stop();
  for (int i = 0; i < 3; ++i) {
    const Response page = ada.Get("/customer/home");
    EXPECT_EQ(page.status, 503) << "never served as signed out";
    EXPECT_EQ(page.headers.GetOr("Retry-After"), "5");
    EXPECT_EQ(page.headers.GetOr("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(Contains(page.body, "session store cannot be reached")) << page.body;
  }
  // This request also makes the second instance notice the outage, which the count of two log
  // lines below depends on.
  Browser other(two_.port());
  const Response sign_in = other.SignIn("/auth/login", kEmail, kPassword);
  EXPECT_EQ(sign_in.status, 503) << "never a sign-in without the guard";
  EXPECT_FALSE(sign_in.SetCookieLine("session_id"));
  const Response sign_out = ada.Get("/auth/logout");
  EXPECT_EQ(sign_out.status, 503) << "a sign-out that did not happen is not reported as done";
  // The login page itself needs nothing of Redis.
  EXPECT_EQ(Browser(one_.port()).Get("/auth/login").status, 200);

  redis_.Start();  // an empty Redis: the old session is gone, the instances serve again
  Response back;
  // The first instance may go on answering 503 for a while after the restart, so the page is asked
  // for every 50 ms, for about ten seconds at most.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    back = ada.Get("/customer/home");
  } while (back.status == 503 && std::chrono::steady_clock::now() < limit);
  // A redirect, not 200: the store answers again but no longer knows the session. The account
  // lives in the database, so the sign-in that follows succeeds.
  EXPECT_EQ(back.status, 303);
  EXPECT_EQ(other.SignIn("/auth/login", kEmail, kPassword).status, 303);
  EXPECT_EQ(other.Get("/customer/home").status, 200);

  const std::string text = log.Text();
  std::size_t outages = 0;
  // Searching on from at + 1 steps past the match just counted. Four 503 replies or more were
  // given above, so a line per request would exceed two.
  for (auto at = text.find("Redis unavailable"); at != std::string::npos;
       at = text.find("Redis unavailable", at + 1)) {
    ++outages;
  }
  EXPECT_EQ(outages, 2u) << "once per instance, not per request:\n" << text;
  EXPECT_TRUE(Contains(text, "is available again")) << text;
}

}  // namespace
}  // namespace tovarel
