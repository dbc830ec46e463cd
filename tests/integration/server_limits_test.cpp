#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server/server.hpp"
#include "support/http_client.hpp"
#include "support/server_fixtures.hpp"

// Limits, malformed input, time-outs and the worker threads of the HTTP server.
namespace tovarel {
namespace {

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

// --- Limits and malformed input ------------------------------------------------------------

TEST(ServerLimitTest, BodyCapDependsOnContentType) {
  ServerOptions options = LocalServerOptions();
  options.max_form_body_bytes = 1000;
  options.max_multipart_body_bytes = 5000;
  auto server = StartServer(
      options, [](ResponseWriter& w, Request& r) { w.Write(std::to_string(r.body.size())); });
  struct Case {
    std::string content_type;
    std::size_t size;
    bool chunked;
    int status;
  };
  const std::vector<Case> cases = {
      {"application/x-www-form-urlencoded", 1000, false, 200},
      {"application/x-www-form-urlencoded", 1001, false, 413},
      {"application/json", 1001, true, 413},
      {"", 1001, false, 413},
      {"multipart/form-data; boundary=x", 5000, false, 200},
      {"Multipart/Form-Data ; boundary=x", 3000, true, 200},
      {"multipart/form-data; boundary=x", 5001, false, 413},
      {"multipart/form-data; boundary=x", 5001, true, 413},
  };
  for (const auto& c : cases) {
    std::string request = "POST / HTTP/1.1\r\nHost: x\r\n";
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
    const std::string label = c.content_type + " " + std::to_string(c.size);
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

// --- Threads -------------------------------------------------------------------------------

TEST(ServerThreadTest, HandlersRunConcurrentlyOffTheIOThread) {
  ServerOptions options = LocalServerOptions();
  options.io_threads = 1;
  options.worker_threads = 3;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<bool> all_met = true;
  auto server = StartServer(options, [&](ResponseWriter& w, Request&) {
    // Each handler waits for the other two: with handlers on the one I/O thread, or one at a
    // time, they could never meet.
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    if (!cv.wait_for(lock, kDeadlockGuard, [&] { return arrived >= 3; })) all_met = false;
    w.Write("met");
  });

  std::vector<std::string> bodies(3);
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back([&, i] {
      HttpClient client(server->port());
      bodies[static_cast<std::size_t>(i)] = client.Get("/").body;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_TRUE(all_met);
  EXPECT_EQ(bodies, (std::vector<std::string>{"met", "met", "met"}));
}

TEST(ServerThreadTest, SaturatedSlowLaneDoesNotDelayOtherRequests) {
  ServerOptions options = LocalServerOptions();
  options.worker_threads = 1;
  options.slow_worker_threads = 1;
  options.slow_lane = [](const Request& r) { return r.path == "/slow"; };
  Gate release;
  std::mutex mu;
  std::condition_variable cv;
  int slow_entered = 0;
  auto server = StartServer(options, [&](ResponseWriter& w, Request& r) {
    if (r.path == "/slow") {
      {
        std::lock_guard lock(mu);
        ++slow_entered;
      }
      cv.notify_all();
      w.Write(release.Wait() ? "slow done" : "never released");
      return;
    }
    w.Write("fast");
  });

  std::vector<std::thread> slow_clients;
  std::vector<std::string> slow_bodies(2);
  for (int i = 0; i < 2; ++i) {  // one running, one queued behind it
    slow_clients.emplace_back([&, i] {
      HttpClient client(server->port());
      slow_bodies[static_cast<std::size_t>(i)] = client.Get("/slow").body;
    });
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kDeadlockGuard, [&] { return slow_entered >= 1; }));
  }

  HttpClient fast(server->port());
  fast.set_timeout(std::chrono::seconds(10));
  EXPECT_EQ(fast.Get("/fast").body, "fast");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(slow_entered, 1);  // the slow lane has one thread: the second waits
  }

  release.Open();
  for (auto& client : slow_clients) client.join();
  EXPECT_EQ(slow_bodies, (std::vector<std::string>{"slow done", "slow done"}));
}

}  // namespace
}  // namespace tovarel
