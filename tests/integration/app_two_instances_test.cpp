// Two Apps as two instances over one real redis-server (STATE_BACKEND=redis): the live
// notifications go through the Redis stream, so pages on either instance receive every
// announcement in the same order, one page per user holds among both, a session that ends on one
// closes its page on the other, a page that moves to the other instance is sent what it missed,
// and the pages stay open while Redis is away.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "auth/session_store.hpp"
#include "base/uuid.hpp"
#include "notifications/message.hpp"
#include "notifications/socket_registry.hpp"
#include "notifications/ws_handler.hpp"
#include "support/app_fixture.hpp"
#include "support/http_client.hpp"
#include "redis/redis_client.hpp"
#include "support/redis_server.hpp"
#include "support/tcp_cut.hpp"
#include "support/websocket_client.hpp"

namespace tovarel {
namespace {

using test::HttpClient;
using test::Response;
using test::TestApp;
using test::WebSocketClient;
using namespace std::chrono_literals;

class TwoInstancesTest : public ::testing::Test {
 protected:
  test::TestAppOptions Shared() {
    test::TestAppOptions options;
    // Through a link the test can cut, as a network outage that Redis itself outlives.
    options.redis_url = "redis://127.0.0.1:" + std::to_string(link_.port()) + "/0";
    return options;
  }

  // A live session of a new user, stored through the first instance (so in Redis, for both).
  std::string PlantSession(const Uuid& user_id) {
    const std::string id = randomID();
    Session session;
    session.UserId = user_id.ToString();
    session.Username = "user-" + user_id.ToString().substr(0, 8);
    session.Role = "User";
    session.Expires = at_[0]->clock().Now() + SessionDuration;
    EXPECT_TRUE(at_[0]->app().sessions().Set(id, session));
    return id;
  }

  std::unique_ptr<WebSocketClient> Connect(int instance, const std::string& session_id,
                                           const std::string& target = "/ws") {
    http::Headers headers;
    headers.Add("Cookie", "session_id=" + session_id);
    return std::make_unique<WebSocketClient>(at_[instance]->port(), target, headers);
  }

  // Announces to every page through an instance's /ws-notify, as the payment system does.
  Response Announce(int instance, const std::string& amount) {
    return HttpClient(at_[instance]->port())
        .Send("POST", "/ws-notify", {}, R"({"Mobile":"0712","Amount2dp":")" + amount + R"("})");
  }

  // Waits until instance holds pages registered pages.
  void WaitForPages(int instance, std::size_t pages) {
    for (int i = 0; i < 500 && at_[instance]->app().hub().size() != pages; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(at_[instance]->app().hub().size(), pages);
  }

  // Waits until the stream holds joins news of that many pages: the order of the joins is the
  // order of their news in the stream, not of the handshakes.
  void WaitForJoins(std::size_t joins) {
    auto redis = redis::ConnectRedis(redis_.ClientOptions());
    ASSERT_TRUE(redis) << redis.error().message();
    std::size_t found = 0;
    for (int i = 0; i < 500 && found < joins; ++i) {
      if (i > 0) std::this_thread::sleep_for(10ms);
      const auto entries = (*redis)->Command({"XRANGE", "tovarel:live", "-", "+"});
      ASSERT_TRUE(entries) << entries.error().message();
      found = 0;
      for (const auto& entry : entries->elements) {
        const auto& fields = entry.elements.at(1).elements;
        if (fields.size() > 1 && fields[0].text == "k" && fields[1].text == "j") ++found;
      }
    }
    ASSERT_EQ(found, joins);
  }

  static std::string Frame(const std::string& amount) {
    return EncodeMessage(Message{"0712", amount, "", ""});
  }

  test::RedisTestServer redis_;
  test::TcpCut link_{redis_.port()};
  std::unique_ptr<TestApp> at_[2] = {std::make_unique<TestApp>(Shared()),
                                     std::make_unique<TestApp>(Shared())};
};

// Announcements to either instance, one after another, reach the pages of both in the order of
// the calls.
TEST_F(TwoInstancesTest, PagesOnBothInstancesReceiveEveryAnnouncementInTheOrderOfTheCalls) {
  std::vector<std::unique_ptr<WebSocketClient>> pages;
  for (int i = 0; i < 4; ++i) pages.push_back(Connect(i % 2, PlantSession(Uuid::NewRandom())));
  WaitForPages(0, 2);
  WaitForPages(1, 2);
  std::vector<std::string> sent;
  for (int i = 0; i < 60; ++i) {
    const auto answer = Announce(i % 2, std::to_string(i));
    ASSERT_EQ(answer.status, 200);
    ASSERT_EQ(answer.body, "sent");
    sent.push_back(Frame(std::to_string(i)));
  }
  for (auto& page : pages) {
    std::vector<std::string> got;
    while (got.size() < sent.size()) {
      const auto message = page->Read(10s);
      if (!message) break;
      got.push_back(*message);
    }
    EXPECT_EQ(got, sent);
  }
}

// The user's page on one instance is replaced by a newer one on the other, closed with the
// replaced-page code; messages to the user reach the newer one only.
TEST_F(TwoInstancesTest, ANewerPageOnTheOtherInstanceReplacesTheOlder) {
  const Uuid ann = Uuid::NewRandom();
  const std::string session = PlantSession(ann);
  auto older = Connect(0, session);
  WaitForPages(0, 1);
  WaitForJoins(1);
  auto newer = Connect(1, session);
  int code = 0;
  EXPECT_TRUE(older->WaitForEnd(10s, &code));
  EXPECT_EQ(code, kReplacedByNewerPage);
  WaitForPages(0, 0);
  WaitForPages(1, 1);
  ASSERT_TRUE(at_[0]->app().hub().SendToUser(ann, Message{"0712", "1.00", "", ""}));
  EXPECT_EQ(newer->Read(10s), Frame("1.00"));
}

// Signing out through one instance closes the page held by the other, with the session-ended
// code, before any later announcement reaches it.
TEST_F(TwoInstancesTest, ASessionEndedOnOneInstanceClosesItsPageOnTheOther) {
  const Uuid ann = Uuid::NewRandom();
  const std::string session = PlantSession(ann);
  auto page = Connect(1, session);
  WaitForPages(1, 1);
  ASSERT_TRUE(at_[0]->app().sessions().Delete(session));
  ASSERT_EQ(Announce(0, "after").status, 200);
  int code = 0;
  EXPECT_TRUE(page->WaitForEnd(10s, &code));
  EXPECT_EQ(code, kSessionEnded);
}

// A page that moves to the other instance with its position is sent what it missed there, once.
TEST_F(TwoInstancesTest, APageThatMovesToTheOtherInstanceReceivesWhatItMissed) {
  const Uuid ann = Uuid::NewRandom();
  const std::string session = PlantSession(ann);
  auto page = Connect(0, session, "/ws?seq=1");
  const auto start = page->Read(10s);
  ASSERT_TRUE(start && start->find("replay-start") != std::string::npos) << start.value_or("");
  ASSERT_EQ(Announce(1, "1").status, 200);
  const auto first = page->Read(10s);
  ASSERT_TRUE(first);
  const std::string seq = first->substr(first->find("\"seq\":") + 6);
  const std::uint64_t position = std::stoull(seq);
  page->Close();
  WaitForPages(0, 0);

  ASSERT_EQ(Announce(0, "2").status, 200);
  ASSERT_EQ(Announce(1, "3").status, 200);
  auto moved = Connect(1, session, "/ws?since=" + std::to_string(position));
  std::vector<std::string> amounts;
  for (int i = 0; i < 2; ++i) {
    const auto message = moved->Read(10s);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->find("replay-gap"), std::string::npos) << *message;
    amounts.push_back(message->substr(message->find("Amount2dp") + 12, 1));
  }
  EXPECT_EQ(amounts, (std::vector<std::string>{"2", "3"}));
  EXPECT_FALSE(moved->Read(300ms));
}

// While Redis cannot be reached an announcement is refused with 503 and nothing sent, the pages
// stay open, and once it can again they receive again.
TEST_F(TwoInstancesTest, PagesStayOpenWhileRedisIsAwayAndReceiveAgainAfter) {
  auto page = Connect(1, PlantSession(Uuid::NewRandom()));
  WaitForPages(1, 1);
  link_.Cut();
  const auto refused = Announce(0, "lost");
  EXPECT_EQ(refused.status, 503);
  EXPECT_FALSE(page->Read(1500ms));
  EXPECT_EQ(at_[1]->app().hub().size(), 1u);

  link_.Mend();
  // The instances reconnect with back-off; the first announcement taken after it arrives.
  Response answer;
  for (int i = 0; i < 100; ++i) {
    answer = Announce(0, "back");
    if (answer.status == 200) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(page->Read(10s), Frame("back"));
  EXPECT_EQ(at_[1]->app().hub().size(), 1u);
}

}  // namespace
}  // namespace tovarel
