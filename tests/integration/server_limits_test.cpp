#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/server/server.hpp"
#include "support/http_client.hpp"
#include "support/server_fixtures.hpp"

// Limits, malformed input, time-outs and the worker lanes of the HTTP server.
namespace tovarel {
namespace {

using http::Handler;
using http::Headers;
using http::Request;
using http::ResponseWriter;
using http::ServerOptions;
using test::Gate;
using test::HttpClient;
using test::kDeadlockGuard;
using test::LocalServerOptions;
using test::StartServer;

TEST(ServerLimitTest, SlowHeaderAndIdleConnectionsAreClosed) {
  ServerOptions options = LocalServerOptions();
  options.header_timeout = std::chrono::seconds(1);
  options.idle_timeout = std::chrono::seconds(1);
  std::atomic<int> handled = 0;
  auto server = StartServer(options, [&](ResponseWriter&, Request&) { ++handled; });

  HttpClient silent(server->port());
  silent.Connect();
  HttpClient slow(server->port());
  slow.WriteRaw("GET / HTTP/1.1\r\nHost: x\r\n");  // the header never ends
  HttpClient idle(server->port());
  EXPECT_EQ(idle.Get("/").status, 200);

  std::string answer;
  EXPECT_TRUE(silent.WaitForClose(&answer));
  EXPECT_TRUE(slow.WaitForClose(&answer));
  EXPECT_TRUE(idle.WaitForClose(&answer));
  EXPECT_EQ(answer, "");
  EXPECT_EQ(handled, 1);
}

// The idle time-out counts from the start of each wait, however long the connection has lived:
// a client that asks again within it keeps its connection, and one that stops asking loses it
// once a whole time-out has passed.
TEST(ServerLimitTest, TheIdleTimeOutCountsFromEachWaitsStart) {
  ServerOptions options = LocalServerOptions();
  options.idle_timeout = std::chrono::seconds(1);
  std::mutex mu;
  std::set<std::string> peers;
  auto server = StartServer(options, [&](ResponseWriter&, Request& request) {
    const std::lock_guard lock(mu);
    peers.insert(request.remote_addr);
  });

  HttpClient client(server->port());
  for (int i = 0; i < 5; ++i) {  // 3 s in all: three idle time-outs
    EXPECT_EQ(client.Get("/").status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  EXPECT_EQ(client.Get("/").status, 200);
  const auto last_reply = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.WaitForClose());
  const auto idled = std::chrono::steady_clock::now() - last_reply;
  EXPECT_GE(idled, std::chrono::milliseconds(900));
  EXPECT_LT(idled, std::chrono::seconds(3));
  const std::lock_guard lock(mu);
  EXPECT_EQ(peers.size(), 1U) << "the connection was closed while it was in use";
}

// --- Limits and malformed input ------------------------------------------------------------

TEST(ServerLimitTest, BodyCapDependsOnTheRoute) {
  ServerOptions options = LocalServerOptions();
  options.max_body_bytes = 1000;
  options.route_body_cap = [](std::string_view path) -> std::size_t {
    return path == "/sign in" ? 100 : 0;
  };
  auto server = StartServer(
      options, [](ResponseWriter& w, Request& r) { w.Write(std::to_string(r.body.size())); });
  struct Case {
    std::string path;
    std::string content_type;
    std::size_t size;
    bool chunked;
    int status;
  };
  const std::vector<Case> cases = {
      {"/", "application/x-www-form-urlencoded", 1000, false, 200},
      {"/", "application/x-www-form-urlencoded", 1001, false, 413},
      {"/", "multipart/form-data; boundary=x", 1000, true, 200},
      {"/", "", 1001, true, 413},
      {"/sign%20in", "multipart/form-data; boundary=x", 100, false, 200},
      {"/sign%20in", "multipart/form-data; boundary=x", 101, false, 413},
      {"/sign%20in", "Multipart/Form-Data ; boundary=x", 101, true, 413},
      {"/sign%20in", "application/x-www-form-urlencoded", 101, false, 413},
  };
  for (const auto& c : cases) {
    std::string request = "POST " + c.path + " HTTP/1.1\r\nHost: x\r\n";
    if (!c.content_type.empty()) request += "Content-Type: " + c.content_type + "\r\n";
    const std::string body(c.size, 'a');
    if (c.chunked) {
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", c.size);
      request +=
          "Transfer-Encoding: chunked\r\n\r\n" + std::string(size_line) + body + "\r\n0\r\n\r\n";
    } else {
      request += "Content-Length: " + std::to_string(c.size) + "\r\n\r\n" + body;
    }
    HttpClient client(server->port());
    client.WriteRaw(request);
    const auto reply = client.ReadResponse();
    const std::string label = c.path + " " + c.content_type + " " + std::to_string(c.size);
    EXPECT_EQ(reply.status, c.status) << label;
    if (c.status == 200) {
      EXPECT_EQ(reply.body, std::to_string(c.size)) << label;
    } else {
      EXPECT_TRUE(client.WaitForClose()) << label;
    }
  }
}

TEST(ServerLimitTest, OversizedHeaderIsRefusedAndTheConnectionClosed) {
  ServerOptions options = LocalServerOptions();
  options.max_header_bytes = 2048;
  auto server = StartServer(options, [](ResponseWriter& w, Request&) { w.Write("ok"); });
  HttpClient client(server->port());
  Headers big;
  big.Set("X-Big", std::string(1500, 'b'));
  EXPECT_EQ(client.Get("/", big).status, 200);

  client.WriteRaw("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(3000, 'b') + "\r\n\r\n");
  EXPECT_EQ(client.ReadResponse().status, 431);
  EXPECT_TRUE(client.WaitForClose());
}

TEST(ServerLimitTest, MalformedRequestsGet400AndNeverReachTheHandler) {
  static constexpr char kClientHello[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\0\0\r\n\r\n";
  std::atomic<int> handled = 0;
  auto server = StartServer(LocalServerOptions(), [&](ResponseWriter&, Request&) { ++handled; });
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const std::vector<Case> cases = {
      {"garbage line", "GARBAGE\r\n\r\n", 400},
      {"field without colon", "GET / HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n", 400},
      {"bad escape in path", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"relative target", "GET relative HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"no Host in 1.1", "GET / HTTP/1.1\r\n\r\n", 400},
      {"bad Content-Length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", 400},
      {"length and chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       400},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       400},
      {"HTTP/2.0 text", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 400},
      {"HTTP/1.2", "GET / HTTP/1.2\r\nHost: x\r\n\r\n", 400},
      {"binary", std::string(kClientHello, sizeof kClientHello - 1), 400},
  };
  for (const auto& c : cases) {
    HttpClient client(server->port());
    client.WriteRaw(c.bytes);
    const auto reply = client.ReadResponse();
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.headers.GetOr("Content-Type"), "text/plain; charset=utf-8") << c.name;
    EXPECT_TRUE(client.WaitForClose()) << c.name;
  }
  EXPECT_EQ(handled, 0);

  HttpClient after(server->port());
  EXPECT_EQ(after.Get("/").status, 200);
}

// --- Lanes ---------------------------------------------------------------------------------

// A server whose "/slow" handler runs on the blocking lane and waits at a gate, and whose other
// paths answer inline.
struct LaneServer {
  explicit LaneServer(ServerOptions options) {
    const Handler slow = [this](ResponseWriter& w, Request&) {
      {
        std::lock_guard lock(mu);
        ++slow_started;
      }
      cv.notify_all();
      w.Write(release.Wait() ? "slow done" : "never released");
    };
    server = StartServer(options, [this, slow](ResponseWriter& w, Request& r) {
      if (r.path == "/slow") {
        ++slow_asked;  // read, and about to be queued
        return http::RunOn(http::Lane::kBlocking, slow);
      }
      w.Write("fast");
      return http::Done();
    });
  }

  // Waits until count slow handlers have started.
  bool WaitForSlow(int count) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kDeadlockGuard, [&] { return slow_started >= count; });
  }
  int started() {
    std::lock_guard lock(mu);
    return slow_started;
  }

  Gate release;
  std::mutex mu;
  std::condition_variable cv;
  int slow_started = 0;
  std::atomic<int> slow_asked = 0;
  std::unique_ptr<http::Server> server;
};

ServerOptions OneBlockingThread() {
  ServerOptions options = LocalServerOptions();
  options.io_threads = 1;
  options.blocking.threads = 1;
  options.blocking.queue = 1;
  return options;
}

TEST(ServerLaneTest, InlineRequestsAreNotDelayedByABusyLane) {
  LaneServer lanes(OneBlockingThread());
  std::thread slow([&] { HttpClient(lanes.server->port()).Get("/slow"); });
  ASSERT_TRUE(lanes.WaitForSlow(1));

  HttpClient fast(lanes.server->port());
  fast.set_timeout(std::chrono::seconds(10));
  EXPECT_EQ(fast.Get("/fast").body, "fast");
  lanes.release.Open();
  slow.join();
}

TEST(ServerLaneTest, AFullLaneAnswers503WithRetryAfter) {
  LaneServer lanes(OneBlockingThread());
  std::vector<std::string> bodies(2);
  std::vector<std::thread> clients;
  clients.emplace_back([&] { bodies[0] = HttpClient(lanes.server->port()).Get("/slow").body; });
  ASSERT_TRUE(lanes.WaitForSlow(1));
  clients.emplace_back([&] { bodies[1] = HttpClient(lanes.server->port()).Get("/slow").body; });
  // The second waits in the queue; a third finds the lane full.
  ASSERT_TRUE(test::WaitUntil([&] { return lanes.slow_asked >= 2; }));
  const test::Response refused = HttpClient(lanes.server->port()).Get("/slow");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.headers.GetOr("Retry-After"), "1");
  lanes.release.Open();
  for (auto& client : clients) client.join();
  EXPECT_EQ(bodies, (std::vector<std::string>{"slow done", "slow done"}));
}

TEST(ServerLaneTest, ARequestThatWaitedTooLongIsAnswered503WithoutRunning) {
  ServerOptions options = OneBlockingThread();
  options.blocking.max_wait = std::chrono::milliseconds(200);
  LaneServer lanes(options);
  std::thread first([&] { HttpClient(lanes.server->port()).Get("/slow"); });
  ASSERT_TRUE(lanes.WaitForSlow(1));
  // Once the late request waits in the queue, it is kept there longer than the lane allows.
  std::thread opener([&] {
    EXPECT_TRUE(test::WaitUntil([&] { return lanes.slow_asked >= 2; }));
    std::this_thread::sleep_for(3 * options.blocking.max_wait);
    lanes.release.Open();
  });
  HttpClient late(lanes.server->port());
  EXPECT_EQ(late.Get("/slow").status, 503);
  opener.join();
  first.join();
  EXPECT_EQ(lanes.started(), 1);
}

TEST(ServerLaneTest, ARequestWhoseClientLeftWhileItWaitedIsNotRun) {
  LaneServer lanes(OneBlockingThread());
  std::thread first([&] { HttpClient(lanes.server->port()).Get("/slow"); });
  ASSERT_TRUE(lanes.WaitForSlow(1));
  {
    HttpClient gone(lanes.server->port());
    gone.WriteRaw("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(test::WaitUntil([&] { return lanes.slow_asked >= 2; }));  // it reached the queue
  }
  lanes.release.Open();
  first.join();
  HttpClient after(lanes.server->port());
  EXPECT_EQ(after.Get("/slow").body, "slow done");
  EXPECT_EQ(lanes.started(), 2);  // the first and the last, never the one whose client left
}

// The lanes' threads run below the I/O threads: SCHED_BATCH at the configured nice, on every lane;
// a nice of 0 leaves them as the I/O threads are.
TEST(ServerLaneTest, LaneThreadsRunBelowTheIoThreads) {
  // What the thread running a handler says of itself: "policy nice".
  const auto scheduling = [] {
    const int policy = ::sched_getscheduler(0);
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    return std::string(policy == SCHED_BATCH   ? "batch"
                       : policy == SCHED_OTHER ? "other"
                                               : "?") +
           " " + std::to_string(nice);
  };
  const Handler report = [&](ResponseWriter& w, Request&) { w.Write(scheduling()); };
  for (const int nice : {10, 0}) {
    SCOPED_TRACE(nice);
    ServerOptions options = LocalServerOptions();
    options.lane_nice = nice;
    options.blocking.threads = 3;
    auto server = StartServer(options, [&](ResponseWriter& w, Request& r) {
      if (r.path == "/cpu") return http::RunOn(http::Lane::kCpu, report);
      if (r.path == "/mail") return http::RunOn(http::Lane::kMail, report);
      if (r.path == "/blocking") return http::RunOn(http::Lane::kBlocking, report);
      return report(w, r);
    });
    const std::string io = HttpClient(server->port()).Get("/inline").body;
    const std::string lane = nice == 0 ? io : "batch " + std::to_string(nice);
    EXPECT_EQ(io.substr(0, 5), "other");
    for (const char* path : {"/cpu", "/mail", "/blocking", "/blocking", "/blocking"}) {
      EXPECT_EQ(HttpClient(server->port()).Get(path).body, lane) << path;
    }
  }
}

TEST(ServerLaneTest, AHandlerMayHandOnToAnotherLane) {
  ServerOptions options = LocalServerOptions();
  std::atomic<std::thread::id> io_thread, cpu_thread, mail_thread;
  const Handler mail = [&](ResponseWriter& w, Request&) {
    mail_thread = std::this_thread::get_id();
    w.Write(" then mail");
  };
  const Handler cpu = [&](ResponseWriter& w, Request&) {
    cpu_thread = std::this_thread::get_id();
    w.Header().Set("X-Cpu", "yes");
    w.Write("cpu");
    return http::RunOn(http::Lane::kMail, mail);
  };
  auto server = StartServer(options, [&](ResponseWriter&, Request&) {
    io_thread = std::this_thread::get_id();
    return http::RunOn(http::Lane::kCpu, cpu);
  });
  HttpClient client(server->port());
  const auto reply = client.Get("/");
  EXPECT_EQ(reply.body, "cpu then mail");
  EXPECT_EQ(reply.headers.GetOr("X-Cpu"), "yes");
  EXPECT_NE(io_thread.load(), cpu_thread.load());
  EXPECT_NE(cpu_thread.load(), mail_thread.load());
}

// Once a handler has committed a change, the step it hands on must run: not refused by a full
// lane (unless the handler says what to answer then), and not dropped when the client has gone.
TEST(ServerLaneTest, AStepAfterACommitRunsHoweverFullItsLaneAndAfterItsClientLeft) {
  ServerOptions options = LocalServerOptions();
  options.mail = {.threads = 1, .queue = 0};
  Gate hold_started, release, committed, client_left, mailed;
  const Handler hold = [&](ResponseWriter& w, Request&) {
    hold_started.Open();
    w.Write(release.Wait() ? "held" : "never released");
  };
  const Handler write_ran = [](ResponseWriter& w, Request&) { w.Write("ran"); };
  const Handler report_full = [](ResponseWriter& w, Request&) { w.Write("lane full"); };
  const Handler commit = [&](ResponseWriter&, Request&) {
    committed.Open();
    client_left.Wait();
    return http::RunCommitted(http::Lane::kMail, [&](ResponseWriter&, Request&) { mailed.Open(); });
  };
  auto server = StartServer(options, [&](ResponseWriter&, Request& r) {
    if (r.path == "/hold") return http::RunOn(http::Lane::kMail, hold);
    if (r.path == "/may-refuse") return http::RunOn(http::Lane::kMail, write_ran);
    if (r.path == "/report-full") {
      return http::RunCommitted(http::Lane::kMail, write_ran, report_full);
    }
    return http::RunOn(http::Lane::kCpu, commit);
  });

  std::string held;
  std::thread holder([&] { held = HttpClient(server->port()).Get("/hold").body; });
  ASSERT_TRUE(hold_started.Wait());
  EXPECT_EQ(HttpClient(server->port()).Get("/may-refuse").status, 503);
  EXPECT_EQ(HttpClient(server->port()).Get("/report-full").body, "lane full");
  {
    HttpClient leaving(server->port());
    leaving.WriteRaw("GET /commit HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(committed.Wait());
  }
  client_left.Open();

  release.Open();
  holder.join();
  EXPECT_EQ(held, "held");
  EXPECT_TRUE(mailed.Wait());
}

// --- Connections and bodies ----------------------------------------------------------------

// One request on a connection that must still be open: a reply, or an exception when the server
// has closed it.
test::Response OnTheSameConnection(HttpClient& client) {
  client.WriteRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  return client.ReadResponse();
}

TEST(ServerLimitTest, NearTheConnectionCapTheLongestIdleGoFirst) {
  ServerOptions options = LocalServerOptions();
  options.max_connections = 4;
  auto server = StartServer(options, [](ResponseWriter& w, Request&) { w.Write("ok"); });
  std::vector<std::unique_ptr<HttpClient>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<HttpClient>(server->port()));
    ASSERT_EQ(idle.back()->Get("/").status, 200);
  }
  // Each newcomer, kept alive in its turn, takes the place of the connection that has waited
  // longest; the place is free at once, before the closed connection has gone.
  for (int i = 0; i < 2; ++i) {
    idle.push_back(std::make_unique<HttpClient>(server->port()));
    EXPECT_EQ(idle.back()->Get("/").status, 200) << i;
    EXPECT_TRUE(idle[i]->WaitForClose()) << i;
  }
  for (std::size_t i = 2; i < idle.size(); ++i) EXPECT_EQ(OnTheSameConnection(*idle[i]).body, "ok");
}

// Connections whose requests are being answered are never closed to make room: with all of them
// busy, a newcomer at the cap is turned away.
TEST(ServerLimitTest, AtTheCapWithEveryConnectionBusyNewcomersGet503) {
  ServerOptions options = LocalServerOptions();
  options.max_connections = 4;
  options.slow_request_grace = std::chrono::milliseconds(0);
  options.blocking = {.threads = 1, .queue = 8};
  Gate release;
  std::atomic<int> held = 0;
  auto server = StartServer(options, [&](ResponseWriter&, Request&) {
    ++held;
    return http::RunOn(http::Lane::kBlocking,
                       [&](ResponseWriter& w, Request&) { w.Write(release.Wait() ? "ok" : "-"); });
  });
  std::vector<std::unique_ptr<HttpClient>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<HttpClient>(server->port()));
    busy.back()->WriteRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(test::WaitUntil([&] { return held == i + 1; }));
  }
  HttpClient late(server->port());
  late.WriteRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto refused = late.ReadResponse();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.headers.GetOr("Retry-After"), "1");
  release.Open();
  for (auto& client : busy) EXPECT_EQ(client->ReadResponse().body, "ok");
}

// A client that leaves while its request waits for a lane gives its place back at once: at the
// cap, with one request holding the lane and three waiting behind it, the three whose clients
// close are counted out before the lane moves, newcomers are served in their places, and the
// three requests never run.
TEST(ServerLimitTest, AClientThatLeavesWhileItsRequestWaitsGivesItsPlaceBackAtOnce) {
  ServerOptions options = LocalServerOptions();
  options.max_connections = 4;
  options.blocking = {.threads = 1, .queue = 8};
  Gate release;
  std::atomic<int> held = 0;
  std::atomic<int> ran = 0;
  auto server = StartServer(options, [&](ResponseWriter& w, Request& r) {
    if (r.path == "/fast") {
      w.Write("fast");
      return http::Done();
    }
    ++held;
    return http::RunOn(http::Lane::kBlocking, [&](ResponseWriter& w, Request&) {
      ++ran;
      w.Write(release.Wait() ? "ok" : "-");
    });
  });
  std::vector<std::unique_ptr<HttpClient>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::make_unique<HttpClient>(server->port()));
    waiting.back()->WriteRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(test::WaitUntil([&] { return held == i + 1; }));
  }
  ASSERT_TRUE(test::WaitUntil([&] { return ran == 1; }));
  for (int i = 1; i < 4; ++i) waiting[i].reset();

  EXPECT_TRUE(test::WaitUntil([&] { return server->open_connections() == 1; }));
  std::vector<std::unique_ptr<HttpClient>> newcomers;
  for (int i = 0; i < 3; ++i) {
    newcomers.push_back(std::make_unique<HttpClient>(server->port()));
    newcomers.back()->WriteRaw("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(newcomers.back()->ReadResponse().body, "fast");
  }
  release.Open();
  EXPECT_EQ(waiting[0]->ReadResponse().body, "ok");
  // The lane reached the three dropped requests; none of them ran.
  EXPECT_TRUE(
      test::WaitUntil([&] { return server->lane_load(http::Lane::kBlocking).queued == 0; }));
  EXPECT_EQ(ran, 1);
}

// Connections that send nothing, or trickle a header or a body, cannot hold the cap against
// clients that use it: near the cap they go first, oldest first, while kept-alive clients stay.
TEST(ServerLimitTest, NearTheCapSilentAndSlowReadersGoBeforeKeptAliveClients) {
  ServerOptions options = LocalServerOptions();
  options.max_connections = 16;
  options.slow_request_grace = std::chrono::milliseconds(300);
  auto server = StartServer(options, [](ResponseWriter& w, Request&) { w.Write("ok"); });
  std::vector<std::unique_ptr<HttpClient>> kept;
  for (int i = 0; i < 4; ++i) {
    kept.push_back(std::make_unique<HttpClient>(server->port()));
    ASSERT_EQ(kept.back()->Get("/").status, 200);
  }
  // Up to the margin the cap keeps: nothing is closed yet.
  std::vector<std::unique_ptr<HttpClient>> slow;
  for (int i = 0; i < 11; ++i) {
    slow.push_back(std::make_unique<HttpClient>(server->port()));
    switch (i % 3) {
      case 0:
        slow.back()->Connect();  // sends nothing
        break;
      case 1:
        slow.back()->WriteRaw("GET / HTTP/1.1\r\nHost: x\r\n");  // a header that never ends
        break;
      default:
        slow.back()->WriteRaw("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nab");
    }
  }
  ASSERT_TRUE(test::WaitUntil([&] { return server->open_connections() == 15u; }));
  // Past the grace time they have sent far less than the floor rate.
  std::this_thread::sleep_for(options.slow_request_grace + std::chrono::milliseconds(50));

  // Each newcomer is served and stays, kept alive too, in the place of the oldest slow reader.
  for (int i = 0; i < 8; ++i) {
    kept.push_back(std::make_unique<HttpClient>(server->port()));
    EXPECT_EQ(kept.back()->Get("/").status, 200) << i;
    EXPECT_TRUE(slow[i]->WaitForClose()) << i;
  }
  for (auto& client : kept) EXPECT_EQ(OnTheSameConnection(*client).body, "ok");
}

// Clients connecting and leaving in every way while the server makes room near its cap: every
// place is given back exactly once (AddressSanitizer watches the connections' records).
TEST(ServerLimitTest, TheCapHoldsUnderConnectAndCloseChurn) {
  ServerOptions options = LocalServerOptions();
  options.max_connections = 8;
  options.slow_request_grace = std::chrono::milliseconds(0);
  auto server = StartServer(options, [](ResponseWriter& w, Request&) { w.Write("ok"); });
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      HttpClient kept(server->port());
      for (int round = 0; round < kRounds; ++round) {
        try {
          HttpClient client(server->port());
          switch ((round + t) % 4) {
            case 0:
              client.Get("/");
              break;
            case 1:
              client.Connect();
              break;
            case 2:
              client.WriteRaw("GET / HTTP/1.1\r\nHost: x\r\n");
              break;
            default:
              kept.Get("/");  // closed now and then to make room; opened again then
          }
        } catch (const std::exception&) {
          // Refused or closed to make room: both are what the cap is for.
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(test::WaitUntil([&] { return server->open_connections() == 0; }))
      << server->open_connections() << " still counted";
  HttpClient after(server->port());
  EXPECT_EQ(after.Get("/").body, "ok");
}

// Bodies take the budget as their storage grows with what arrives (never more than twice that),
// and small ones not at all: an upload that declares a large size and sends slowly holds only
// about what it sent, and other requests keep their bodies served.
TEST(ServerLimitTest, SmallBodiesAreServedWhileSlowUploadsHoldTheBudget) {
  ServerOptions options = LocalServerOptions();
  options.max_body_bytes = 1 << 20;
  options.small_body_bytes = 1000;
  options.body_budget_bytes = 20'000;
  auto server = StartServer(
      options, [](ResponseWriter& w, Request& r) { w.Write(std::to_string(r.body.size())); });
  const auto post = [&](std::size_t size) {
    return HttpClient(server->port()).Send("POST", "/", {}, std::string(size, 'a'));
  };
  // An upload of 5,000 bytes and one of a megabyte, far beyond the budget, have sent 4,000 each:
  // they hold from 8,000 to 13,000 bytes between them.
  HttpClient finishing(server->port()), large(server->port());
  finishing.WriteRaw("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" +
                     std::string(4000, 'a'));
  large.WriteRaw("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" +
                 std::string(4000, 'a'));
  ASSERT_TRUE(test::WaitUntil([&] { return server->body_bytes_held() >= 8000; }));
  EXPECT_LE(server->body_bytes_held(), 13'000u);
  // A body of 12,001 more then finds no room; a small one needs none.
  const test::Response refused = post(12'001);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.headers.GetOr("Retry-After"), "1");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(post(999).body, "999") << i;

  // The finished upload gives its share back with its answer.
  finishing.WriteRaw(std::string(1000, 'a'));
  EXPECT_EQ(finishing.ReadResponse().body, "5000");
  EXPECT_TRUE(test::WaitUntil([&] { return post(12'000).body == "12000"; }));
  // The large one is refused once what it sent outgrows the budget.
  large.WriteRaw(std::string(16'001, 'a'));
  EXPECT_EQ(large.ReadResponse().status, 503);
  EXPECT_TRUE(large.WaitForClose());
}

TEST(ServerLimitTest, AnyTransferEncodingButChunkedIsRefusedAndNothingBehindItIsRead) {
  std::atomic<int> handled = 0;
  auto server = StartServer(LocalServerOptions(), [&](ResponseWriter& w, Request&) {
    ++handled;
    w.Write("answered");
  });
  const struct {
    std::string encoding;
    int status;
    std::string version = "1.1";
  } cases[] = {
      {"xchunked", 501},
      {"chunked, identity", 400},
      {"identity", 400},
      {"gzip, chunked", 501},
      // HTTP/1.0 knows no transfer codings: any is faulty framing.
      {"chunked", 400, "1.0"},
  };
  for (const auto& c : cases) {
    HttpClient client(server->port());
    client.WriteRaw("POST / HTTP/" + c.version + "\r\nHost: x\r\nTransfer-Encoding: " + c.encoding +
                    "\r\n\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.ReadResponse().status, c.status) << c.version << " " << c.encoding;
    std::string rest;
    EXPECT_TRUE(client.WaitForClose(&rest)) << c.version << " " << c.encoding;
    EXPECT_EQ(rest, "") << c.version << " " << c.encoding;  // the smuggled request got no answer
  }
  HttpClient chunked(server->port());
  chunked.WriteRaw(
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.ReadResponse().body, "answered");
  EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace tovarel
