/*
 * Checks URL parsing without a server, and the client against Redis servers that the tests start
 * for themselves. The client tests open it with ConnectRedis and then send commands, run scripts
 * or publish. Two kinds of failure are kept apart throughout: kGeneric when Redis answers with an
 * error, and kUnavailable when no usable connection exists. A test may stop and restart its
 * server, since no other test shares it.
 */
#include "redis/redis_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.hpp"
#include "support/redis_server.hpp"

namespace tovarel::redis {
namespace {

using std::chrono::milliseconds;
using test::RedisTestServer;

// The defaults let a refused URL be written as just its text and false.
struct UrlCase {
  std::string text;
  bool ok = false;
  std::string host = {};
  unsigned short port = 0;
  int db = 0;
  std::string user = {};
  std::string password = {};
  std::string redacted = {};
};

TEST(RedisUrlTest, ParsesWhatRedisUrlsHoldAndNeverShowsThePassword) {
  // The port defaults to 6379 and the database to 0. User and password end at the last "@", so
  // "app:p@ss/w@h:1/2" gives the password "p@ss/w" and the host "h". Brackets around an IPv6
  // address are taken off for the host and put back in the redacted form. A user without a
  // password is refused, as is an empty password.
  const std::vector<UrlCase> cases = {
      {"redis://127.0.0.1:6379/0", true, "127.0.0.1", 6379, 0, "", "", "redis://127.0.0.1:6379/0"},
      {"redis://cache.internal", true, "cache.internal", 6379, 0, "", "",
       "redis://cache.internal:6379/0"},
      {"redis://:s3cret@h:7000/3", true, "h", 7000, 3, "", "s3cret", "redis://:***@h:7000/3"},
      {"redis://app:p@ss/w@h:1/2", true, "h", 1, 2, "app", "p@ss/w", "redis://app:***@h:1/2"},
      {"redis://[::1]:6380/1", true, "::1", 6380, 1, "", "", "redis://[::1]:6380/1"},
      {"redis://h:6379/", true, "h", 6379, 0, "", "", "redis://h:6379/0"},
      {"http://h:6379/0", false},
      {"redis://", false},
      {"redis://:6379/0", false},
      {"redis://h:0/0", false},
      {"redis://h:65536/0", false},
      {"redis://h:port/0", false},
      {"redis://h:6379/x", false},
      {"redis://h:/0", false},
      {"redis://nopassword@h/0", false},
      {"redis://:@h/0", false},
      {"redis://[::1/0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = ParseRedisUrl(c.text);
    // Asserted before anything is read from url, because the lines below take either its error or
    // its value.
    ASSERT_EQ(url.ok(), c.ok) << (url ? "" : url.error().message());
    if (!url) {
      EXPECT_EQ(url.error().message().find("s3cret"), std::string::npos);
      continue;
    }
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->db, c.db);
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->Redacted(), c.redacted);
  }
}

TEST(RedisClientTest, RunsCommandsOnItsDatabaseAndGivesErrorRepliesAsErrors) {
  RedisTestServer server;
  auto client = ConnectRedis(server.ClientOptions(2));
  ASSERT_TRUE(client) << client.error().message();
  // The value holds a NUL byte, so it comes back whole only if lengths are used in both
  // directions.
  ASSERT_TRUE((*client)->Command({"SET", "k", std::string("a\0b", 3)}));
  const auto got = (*client)->Command({"GET", "k"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->type, RedisReply::Type::kString);
  EXPECT_EQ(got->text, std::string("a\0b", 3));
  EXPECT_TRUE((*client)->Command({"GET", "missing"})->nil());

  // The key is in database 2, not in 0.
  auto other = ConnectRedis(server.ClientOptions(0));
  ASSERT_TRUE(other);
  EXPECT_TRUE((*other)->Command({"GET", "k"})->nil());

  // INCR on text that isn't a number makes Redis answer with an error. The connection still works,
  // so the client has to stay available.
  const auto wrong = (*client)->Command({"INCR", "k"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), Error::Kind::kGeneric);
  EXPECT_TRUE((*client)->available());
}

TEST(RedisClientTest, SignsInWithThePasswordAndRefusesAWrongOneAtStart) {
  RedisTestServer server("pa55word");
  auto client = ConnectRedis(server.ClientOptions());
  ASSERT_TRUE(client) << client.error().message();
  EXPECT_EQ((*client)->Command({"PING"})->text, "PONG");

  // A wrong password already fails in ConnectRedis, not at the first command. The message may show
  // neither the password tried nor the right one, since it can end up in a log.
  auto options = server.ClientOptions();
  options.url.password = "wrong";
  const auto refused = ConnectRedis(options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::kUnavailable);
  EXPECT_EQ(refused.error().message().find("wrong"), std::string::npos);
  EXPECT_EQ(refused.error().message().find("pa55word"), std::string::npos);
}

TEST(RedisClientTest, RunsAScriptByItsDigestAndLoadsItAgainAfterAFlush) {
  RedisTestServer server;
  auto client = ConnectRedis(server.ClientOptions());
  ASSERT_TRUE(client);
  static const RedisScript add(R"(return redis.call('INCRBY', KEYS[1], ARGV[1]))");
  EXPECT_EQ((*client)->Run(add, {"n"}, {"2"})->integer, 2);
  // SCRIPT EXISTS answers with an array holding one integer for the digest asked about; 1 means
  // that Redis has the script cached under it.
  EXPECT_EQ((*client)->Command({"SCRIPT", "EXISTS", add.sha1()})->elements.at(0).integer, 1);
  ASSERT_TRUE((*client)->Command({"SCRIPT", "FLUSH"}));
  // After the flush the digest is unknown to Redis, so Run has to send the script again. The
  // result 2 + 3 = 5 also shows that the script took effect once and not twice.
  EXPECT_EQ((*client)->Run(add, {"n"}, {"3"})->integer, 5);

  static const RedisScript broken("return redis.call('NO-SUCH-COMMAND')");
  const auto failed = (*client)->Run(broken, {}, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::kGeneric);
}

TEST(RedisClientTest, PublishesToSubscribers) {
  RedisTestServer server;
  const auto options = server.ClientOptions();
  // Subscribing takes a connection of its own, because messages then arrive on it without a
  // command having asked for them.
  auto subscriber = RedisConnection::Open(options.url, options.connect_timeout, milliseconds(2000));
  ASSERT_TRUE(subscriber);
  // Must come before Publish, as Redis doesn't keep messages for later subscribers. Reading the
  // confirmation here also leaves the message itself as the next reply.
  ASSERT_TRUE((*subscriber)->Command({"SUBSCRIBE", "news"}));
  auto client = ConnectRedis(options);
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->Publish("news", "hello").value(), 1);
  const auto message = (*subscriber)->ReadReply();
  ASSERT_TRUE(message);
  // A pushed message has three elements: the word "message", the channel and the payload.
  ASSERT_EQ(message->elements.size(), 3U);
  EXPECT_EQ(message->elements[0].text, "message");
  EXPECT_EQ(message->elements[2].text, "hello");
}

TEST(RedisClientTest, AnOutageFailsFastIsLoggedOnceAndEndsWhenRedisReturns) {
  RedisTestServer server;
  auto client = ConnectRedis(server.ClientOptions());
  ASSERT_TRUE(client);
  // Created after the connection is made and before the server stops, so it captures the whole
  // outage.
  LogCapture log;
  server.Stop();
  for (int i = 0; i < 20; ++i) {
    const auto reply = (*client)->Command({"PING"});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), Error::Kind::kUnavailable);
  }
  EXPECT_FALSE((*client)->available());

  server.Start();
  // Recovery may take more than one attempt, so the loop retries every 20 ms for up to five
  // seconds instead of expecting the first PING to succeed.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool back = false;
  while (!back && std::chrono::steady_clock::now() < limit) {
    back = (*client)->Command({"PING"}).ok();
    if (!back) std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_TRUE(back);
  EXPECT_TRUE((*client)->available());

  const std::string text = log.Text();
  std::size_t downs = 0;
  // Counts the occurrences by searching on from one character past the last match. The 20 failed
  // commands may leave only one such line between them.
  for (auto at = text.find("Redis unavailable"); at != std::string::npos;
       at = text.find("Redis unavailable", at + 1)) {
    ++downs;
  }
  EXPECT_EQ(downs, 1U) << text;
  EXPECT_TRUE(log.Contains("is available again")) << text;
}

TEST(RedisClientTest, ConnectFailsWithTheRedactedAddressWhenNobodyListens) {
  // The temporary server is destroyed at the end of this statement, while the copied options still
  // hold its address and password.
  auto options = RedisTestServer("pw").ClientOptions();  // the server is gone again at once
  const auto client = ConnectRedis(options);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind(), Error::Kind::kUnavailable);
  EXPECT_NE(client.error().message().find(":***@127.0.0.1"), std::string::npos)
      << client.error().message();
}

}  // namespace
}  // namespace tovarel::redis
