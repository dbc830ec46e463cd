#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server/server.hpp"
#include "support/http_client.hpp"
#include "support/server_fixtures.hpp"

// The server's budgets: the bytes of replies built and not yet written, and the bytes request
// bodies take, each across every connection.
namespace tovarel {
namespace {

using http::Request;
using http::ResponseWriter;
using http::ServerOptions;
using test::HttpClient;
using test::LocalServerOptions;
using test::StartServer;

// --- Replies -------------------------------------------------------------------------------

// Larger than a loopback socket's send buffer can take while its reader reads nothing (the
// kernel's most is 4 MiB), so that the write of each reply waits for its client.
constexpr std::size_t kReply = 6 << 20;

// A server whose "/big" step builds a reply of kReply bytes on the blocking lane and whose
// "/committed" step, after a committed change, builds a short one there.
struct ReplyServer {
  ReplyServer(std::size_t budget_replies, std::size_t threads,
              std::chrono::milliseconds max_wait = std::chrono::minutes(1)) {
    ServerOptions options = LocalServerOptions();
    options.reply_budget_bytes = budget_replies * kReply;
    options.blocking = {.threads = threads, .queue = 64, .max_wait = max_wait};
    const http::Handler big = [this](ResponseWriter& w, Request&) {
      {
        std::lock_guard lock(mu);
        held_at_start.push_back(server->reply_bytes_held());
      }
      w.Write(std::string(kReply, 'x'));
      ++built;
    };
    const http::Handler committed = [](ResponseWriter& w, Request&) { w.Write("stored"); };
    server = StartServer(options, [=](ResponseWriter&, Request& r) {
      if (r.path == "/committed") return http::RunCommitted(http::Lane::kBlocking, committed);
      return http::RunOn(http::Lane::kBlocking, big);
    });
  }

  // A client that asks for a big reply and reads nothing yet.
  std::unique_ptr<HttpClient> Ask(std::string_view path = "/big") {
    auto client = std::make_unique<HttpClient>(server->port());
    client->WriteRaw("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return client;
  }

  std::unique_ptr<http::Server> server;
  std::atomic<int> built = 0;
  std::mutex mu;
  std::vector<std::size_t> held_at_start;  // the bytes held when each big step started
};

// Slow readers of large replies: while none reads, the lanes build no more than the budget lets
// them (each step starts only while the budget has room, so at most the budget plus one reply
// per lane thread is held) and the others wait; as they read, every one is answered in full, in
// the end with nothing held, and none is refused.
TEST(ReplyBudgetTest, SlowReadersHoldNoMoreThanTheBudgetAndEveryoneIsAnswered) {
  constexpr std::size_t kBudgetReplies = 2, kThreads = 2, kClients = 8;
  ReplyServer replies(kBudgetReplies, kThreads);
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (std::size_t i = 0; i < kClients; ++i) clients.push_back(replies.Ask());
  // Every request has either built its reply or waits for room.
  ASSERT_TRUE(test::WaitUntil([&] {
    return replies.built + replies.server->replies_waiting() == kClients;
  })) << replies.built
      << " built, " << replies.server->replies_waiting() << " waiting";
  EXPECT_LE(static_cast<std::size_t>(replies.built), kBudgetReplies + kThreads);
  EXPECT_GE(replies.server->reply_bytes_held(), kBudgetReplies * kReply);
  EXPECT_LE(replies.server->reply_bytes_held(), (kBudgetReplies + kThreads) * kReply);

  // Now they all read, each on a thread of its own.
  std::vector<test::Response> answers(kClients);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < kClients; ++i) {
    readers.emplace_back([&, i] {
      try {
        answers[i] = clients[i]->ReadResponse();
      } catch (const std::exception& error) {
        answers[i].reason = error.what();
      }
    });
  }
  for (auto& reader : readers) reader.join();
  for (const test::Response& answer : answers) {
    EXPECT_EQ(answer.status, 200) << answer.reason;
    EXPECT_EQ(answer.body.size(), kReply);
  }
  EXPECT_EQ(replies.built, static_cast<int>(kClients));
  EXPECT_TRUE(test::WaitUntil([&] { return replies.server->reply_bytes_held() == 0; }));
  std::lock_guard lock(replies.mu);
  for (const std::size_t held : replies.held_at_start) EXPECT_LT(held, kBudgetReplies * kReply);
}

// A request waiting for room whose client leaves gives its connection's place and its place in
// the queue back at once, and its step never runs.
TEST(ReplyBudgetTest, AWaiterWhoseClientLeavesGivesItsPlaceBackAtOnce) {
  ReplyServer replies(1, 1);
  auto holder = replies.Ask();
  ASSERT_TRUE(test::WaitUntil([&] { return replies.built == 1; }));
  auto leaving = replies.Ask();
  auto staying = replies.Ask();
  ASSERT_TRUE(test::WaitUntil([&] { return replies.server->replies_waiting() == 2; }));
  ASSERT_EQ(replies.server->open_connections(), 3u);

  leaving.reset();
  EXPECT_TRUE(test::WaitUntil([&] {
    return replies.server->open_connections() == 2 && replies.server->replies_waiting() == 1;
  }));
  EXPECT_EQ(holder->ReadResponse().body.size(), kReply);
  EXPECT_EQ(staying->ReadResponse().body.size(), kReply);
  EXPECT_EQ(replies.built, 2);
}

// A request that waits for room longer than its lane allows is answered as a full lane is; the
// reply that held the budget still reaches its reader.
TEST(ReplyBudgetTest, AWaitPastTheLanesLimitIsAnswered503) {
  ReplyServer replies(1, 1, std::chrono::milliseconds(200));
  auto holder = replies.Ask();
  ASSERT_TRUE(test::WaitUntil([&] { return replies.built == 1; }));
  auto late = replies.Ask();
  const test::Response refused = late->ReadResponse();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.headers.GetOr("Retry-After"), "1");
  EXPECT_EQ(replies.server->replies_waiting(), 0u);
  EXPECT_EQ(holder->ReadResponse().body.size(), kReply);
  EXPECT_EQ(replies.built, 1);
}

// A step after a committed change is never held back: it runs while the budget is spent and
// others wait, and its reply is counted like any other.
TEST(ReplyBudgetTest, ACommittedStepRunsWhileTheBudgetIsSpent) {
  ReplyServer replies(1, 1);
  auto holder = replies.Ask();
  ASSERT_TRUE(test::WaitUntil([&] { return replies.built == 1; }));
  auto waiting = replies.Ask();
  ASSERT_TRUE(test::WaitUntil([&] { return replies.server->replies_waiting() == 1; }));

  for (int i = 0; i < 3; ++i) {
    auto committed = replies.Ask("/committed");
    EXPECT_EQ(committed->ReadResponse().body, "stored") << i;
  }
  EXPECT_EQ(replies.server->replies_waiting(), 1u);
  EXPECT_EQ(holder->ReadResponse().body.size(), kReply);
  EXPECT_EQ(waiting->ReadResponse().body.size(), kReply);
}

// --- Bodies --------------------------------------------------------------------------------

// The body budget covers what a body's storage holds, not only the bytes that arrived: while its
// handler runs, the budget holds at least the capacity of the body it was given, and that
// storage is never more than twice the body, nor more than its cap.
TEST(BodyBudgetTest, TheBudgetCoversWhatTheBodysStorageHolds) {
  constexpr std::size_t kCap = 1 << 20;
  ServerOptions options = LocalServerOptions();
  options.max_body_bytes = kCap;
  options.small_body_bytes = 1;
  options.body_budget_bytes = 64 << 20;
  http::Server* server = nullptr;
  std::mutex mu;
  std::size_t capacity = 0, held = 0;
  auto started = StartServer(options, [&](ResponseWriter& w, Request& r) {
    std::lock_guard lock(mu);
    capacity = r.body.capacity();
    held = server->body_bytes_held();
    w.Write(std::to_string(r.body.size()));
  });
  server = started.get();
  const struct {
    std::size_t size;
    bool chunked;
    std::size_t pieces;  // written one after another
  } cases[] = {
      {100'000, false, 1}, {100'000, true, 1}, {300'001, true, 7},
      {kCap, true, 16},    {kCap, false, 16},  {kCap - 1000, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : " by length") + " in " +
                 std::to_string(c.pieces));
    HttpClient client(server->port());
    client.WriteRaw(std::string("POST / HTTP/1.1\r\nHost: x\r\n") +
                    (c.chunked ? "Transfer-Encoding: chunked\r\n"
                               : "Content-Length: " + std::to_string(c.size) + "\r\n") +
                    "\r\n");
    const std::size_t piece = (c.size + c.pieces - 1) / c.pieces;
    for (std::size_t sent = 0; sent < c.size; sent += piece) {
      const std::size_t bytes = std::min(piece, c.size - sent);
      std::string data(bytes, 'a');
      if (c.chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes);
        data = size + data + "\r\n";
      }
      client.WriteRaw(data);
    }
    if (c.chunked) client.WriteRaw("0\r\n\r\n");
    EXPECT_EQ(client.ReadResponse().body, std::to_string(c.size));
    std::lock_guard lock(mu);
    EXPECT_GE(held, capacity);
    EXPECT_LE(capacity, std::min(2 * c.size, kCap));
  }
  EXPECT_TRUE(test::WaitUntil([&] { return server->body_bytes_held() == 0; }));
}

}  // namespace
}  // namespace tovarel
