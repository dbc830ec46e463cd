/*
 * Drives a running HTTP server over loopback sockets and checks what a client sees on the wire.
 * Nearly every test follows one path: options and a handler go into a server, its port goes to an
 * HttpClient, and the replies are compared with what the handler wrote. Handlers run while the
 * test thread is doing other work, so the objects they capture by reference are declared before
 * the server and are destroyed after it. Where order matters, gates, joins and polling fix it,
 * with two timed sleeps in the tests about full socket buffers.
 */
#include "http/server/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"
#include "support/server_fixtures.hpp"

namespace tovarel {
namespace {

using http::Headers;
using http::Request;
using http::ResponseWriter;
using http::Server;
using http::ServerOptions;
using test::Gate;
using test::HttpClient;
using test::LocalServerOptions;
using test::StartServer;

// Answers with the request as the handler saw it, one item per line.
void EchoRequest(ResponseWriter& w, Request& r) {
  // The decoded path stands beside the untouched target, raw_path and query, so that a test can
  // tell which of them the server has decoded.
  std::string text = "method=" + r.method + "\ntarget=" + r.target + "\npath=" + r.path +
                     "\nraw_path=" + r.raw_path + "\nquery=" + r.raw_query +
                     "\nremote=" + r.remote_addr + "\n";
  for (const auto& [name, value] : r.headers.fields())
    text += "header " + name + ": " + value + "\n";
  // The body comes last and gets no closing newline, so even a body with line breaks can't be
  // mistaken for one of the items before it.
  text += "body=" + r.body;
  w.Header().Set("Content-Type", "text/plain");
  w.Write(text);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// --- Listening -----------------------------------------------------------------------------

TEST(ServerListenTest, MalformedAddressesAreRefusedWithAClearError) {
  // Each entry breaks one part of host:port: no port at all, an empty port, a service name in
  // place of a number, a port outside 0 to 65535 (65536, -1), an IPv6 literal without brackets,
  // brackets around something that isn't IPv6, or a stray space.
  for (const char* address :
       {"8080", "", ":", ":http", ":65536", ":-1", "localhost", "::1:8080", "[::1]8080",
        "[::1]:", "[]:80", "[127.0.0.1]:0", "[localhost]:0", "host name:80", "127.0.0.1:0 "}) {
    ServerOptions options;
    options.listen_addr = address;
    Server server(options, [](ResponseWriter&, Request&) {});
    const auto ec = server.Listen();
    EXPECT_EQ(ec, http::ServerError::kBadListenAddress) << '"' << address << '"';
    EXPECT_FALSE(ec.message().empty());
  }
}

TEST(ServerListenTest, BindsLiteralsNamesAndEveryInterface) {
  for (const char* address : {"127.0.0.1:0", "localhost:0", ":0"}) {
    ServerOptions options;
    options.listen_addr = address;
    Server server(options, [](ResponseWriter& w, Request&) { w.Write("up"); });
    // Start returns an error code, which converts to true on failure, so ASSERT_FALSE means it
    // succeeded. Port 0 lets the system pick a free port, and port() must then report the one
    // picked, never 0.
    ASSERT_FALSE(server.Start()) << address;
    ASSERT_NE(server.port(), 0) << address;
    if (std::string(address) == "localhost:0") continue;  // may be bound on ::1 or 127.0.0.1
    HttpClient client(server.port());
    EXPECT_EQ(client.Get("/").body, "up") << address;
  }
}

TEST(ServerListenTest, AddressInUseIsAnErrorAndRunReturnsIt) {
  auto first =
      StartServer(LocalServerOptions(), [](ResponseWriter& w, Request&) { w.Write("first"); });
  ServerOptions options = LocalServerOptions();
  // The first server is still listening on this port, so binding it again has to fail. Both ways
  // in are tried: Listen by itself, and Run without a Listen before it.
  options.listen_addr = "127.0.0.1:" + std::to_string(first->port());

  Server second(options, [](ResponseWriter&, Request&) {});
  EXPECT_EQ(second.Listen(), boost::system::errc::address_in_use);
  Server third(options, [](ResponseWriter&, Request&) {});
  EXPECT_EQ(third.Run(), boost::system::errc::address_in_use);

  HttpClient client(first->port());
  EXPECT_EQ(client.Get("/").body, "first");
}

TEST(ServerListenTest, RunServesUntilStopAndReturnsNoError) {
  Server server(LocalServerOptions(), [](ResponseWriter& w, Request&) { w.Write("running"); });
  // Listening before the thread starts settles port() for the client below, which may connect
  // before Run has got going.
  ASSERT_FALSE(server.Listen());
  // Starts as an error on purpose: the check at the end passes only if Run returned and stored a
  // success code over it.
  boost::system::error_code result = boost::asio::error::would_block;
  std::thread runner([&] { result = server.Run(); });
  HttpClient client(server.port());
  EXPECT_EQ(client.Get("/").body, "running");
  server.Stop();
  // Run writes result on the other thread, so it may be read only after the join.
  runner.join();
  EXPECT_FALSE(result);
  // A stop is final: the same object refuses to start again.
  EXPECT_EQ(server.Start(), http::ServerError::kStopped);
}

TEST(ServerListenTest, StoppingDropsOpenConnectionsAndWaitsForRunningHandlers) {
  Gate release;
  Gate entered;
  std::atomic<bool> finished = false;
  // Opens entered before it waits on release, so the test knows the handler is running and can
  // hold it there for as long as it needs. The flag set after the wait shows later whether the
  // handler ran to its end.
  const http::Handler block = [&](ResponseWriter& w, Request&) {
    entered.Open();
    release.Wait();
    finished = true;
    w.Write("done");
  };
  auto server = StartServer(LocalServerOptions(), [&](ResponseWriter& w, Request& r) {
    // The blocking part is handed to another lane and this handler returns at once, while the
    // other paths are answered on the spot.
    if (r.path == "/block") return http::RunOn(http::Lane::kBlocking, block);
    w.Write("done");
    return http::Done();
  });
  HttpClient idle(server->port());
  EXPECT_EQ(idle.Get("/").body, "done");
  HttpClient half(server->port());
  // The request breaks off inside a header name, which leaves the server in the middle of reading
  // when the stop comes.
  half.WriteRaw("GET / HTTP/1.1\r\nHo");
  // The port is copied into the thread because the test thread resets server while this one may
  // still be running.
  std::thread blocked([port = server->port()] {
    HttpClient client(port);
    EXPECT_THROW(client.Get("/block"), std::runtime_error);  // dropped without a reply
  });
  ASSERT_TRUE(entered.Wait());

  // Stop comes before the gate opens, so the connection is already dropped when the handler writes
  // "done" and the blocked client gets an exception, not a reply. Opening the gate must in turn
  // come before the reset, which waits for that handler and would otherwise never return.
  server->Stop();
  release.Open();
  server.reset();  // returns once the running handler has finished
  EXPECT_TRUE(finished);
  EXPECT_TRUE(idle.WaitForClose());
  EXPECT_TRUE(half.WaitForClose());
  blocked.join();
}

// The orderly stop: a connection waiting for its next request is closed at once, nothing new is
// accepted, a committed step still running finishes and its reply, the connection's last, goes
// out; then the server stops by itself.
TEST(ServerListenTest, DrainFinishesTheStepInFlightAndThenStops) {
  Gate release;
  Gate entered;
  const http::Handler mail = [&](ResponseWriter& w, Request&) {
    entered.Open();
    release.Wait();
    w.Write("mailed");
  };
  auto server = StartServer(LocalServerOptions(), [&](ResponseWriter& w, Request& r) {
    // RunCommitted marks work that a drain must let finish, unlike the RunOn step of the previous
    // test, whose client loses its reply.
    if (r.path == "/committed") return http::RunCommitted(http::Lane::kMail, mail);
    w.Write("done");
    return http::Done();
  });
  const unsigned short port = server->port();
  HttpClient idle(port);
  EXPECT_EQ(idle.Get("/").body, "done");
  test::Response committed;
  std::thread in_flight([&] { committed = HttpClient(port).Get("/committed"); });
  // Draining before the step has begun would test something else, so the test waits until the
  // handler is inside it.
  ASSERT_TRUE(entered.Wait());

  // The 20 seconds are an upper limit. The step is released long before that, so drained_in_time()
  // has to be true at the end.
  server->Drain(std::chrono::seconds(20));
  EXPECT_TRUE(idle.WaitForClose());
  // The effects of Drain may show some time after the call, so the refusal of new connections and
  // the connection count are polled, not checked once.
  EXPECT_TRUE(test::WaitUntil([&] { return !test::AcceptsConnections(port); }));
  EXPECT_TRUE(test::WaitUntil([&] { return server->open_connections() == 1; }));  // the step's
  release.Open();
  in_flight.join();
  EXPECT_EQ(committed.status, 200);
  EXPECT_EQ(committed.body, "mailed");
  EXPECT_EQ(committed.headers.GetOr("Connection"), "close");
  // Start serves as a probe here: it reports kStopped once the server has stopped by itself, which
  // may be a little after the last reply went out.
  EXPECT_TRUE(test::WaitUntil([&] { return server->Start() == http::ServerError::kStopped; }));
  EXPECT_TRUE(server->drained_in_time());
}

// --- Requests and replies ------------------------------------------------------------------

TEST(ServerRequestTest, HandlerSeesMethodTargetPathHeadersBodyAndPeer) {
  auto server = StartServer(LocalServerOptions(), EchoRequest);
  HttpClient client(server->port());
  Headers headers;
  headers.Add("X-One", "1");
  headers.Add("X-Two", "2");
  headers.Add("X-One", "3");
  // The target splits at the question mark. The part before it gives raw_path "/a%20b/c" and,
  // decoded, path "/a b/c"; the part after it stays encoded, so "%2F" in the query does not turn
  // into a slash.
  const auto reply = client.Send("PATCH", "/a%20b/c?x=1&y=%2F", headers, "the body");

  EXPECT_EQ(reply.status, 200);
  const std::string& text = reply.body;
  EXPECT_TRUE(Contains(text, "method=PATCH\n")) << text;
  EXPECT_TRUE(Contains(text, "target=/a%20b/c?x=1&y=%2F\n")) << text;
  EXPECT_TRUE(Contains(text, "path=/a b/c\n")) << text;
  EXPECT_TRUE(Contains(text, "raw_path=/a%20b/c\n")) << text;
  EXPECT_TRUE(Contains(text, "query=x=1&y=%2F\n")) << text;
  // The client's port is picked by the system, so the check stops at the colon.
  EXPECT_TRUE(Contains(text, "remote=127.0.0.1:")) << text;
  // Fields of one name keep their order; Beast files a repeated name after its first occurrence.
  EXPECT_TRUE(Contains(text, "header X-One: 1\nheader X-One: 3\n")) << text;
  EXPECT_TRUE(Contains(text, "header X-Two: 2\n")) << text;
  EXPECT_TRUE(Contains(text, "\nbody=the body")) << text;
}

TEST(ServerRequestTest, AbsoluteFormTargetIsServedByItsPath) {
  auto server = StartServer(LocalServerOptions(), EchoRequest);
  HttpClient client(server->port());
  // The absolute form names another host, yet the request still goes to the local server, which
  // must strip scheme and host and route by "/x/y".
  const auto reply = client.Get("http://example.test/x/y?q=1");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(Contains(reply.body, "path=/x/y\n")) << reply.body;
  EXPECT_TRUE(Contains(reply.body, "query=q=1\n")) << reply.body;
}

TEST(ServerRequestTest, IPv4PeerOfADualStackListenerShowsAsPlainIPv4) {
  ServerOptions options = LocalServerOptions();
  options.listen_addr = ":0";
  auto server = StartServer(options, EchoRequest);
  HttpClient client(server->port(), "127.0.0.1");
  const auto reply = client.Get("/");
  EXPECT_TRUE(Contains(reply.body, "remote=127.0.0.1:")) << reply.body;

  HttpClient v6_client(server->port(), "::1");
  // The IPv6 half comes last, so a machine without IPv6 has still run the IPv4 checks before the
  // skip.
  try {
    v6_client.Connect();
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  EXPECT_TRUE(Contains(v6_client.Get("/").body, "remote=[::1]:"));
}

TEST(ServerReplyTest, AddsDateLengthAndAGuessedContentType) {
  struct Case {
    std::string path;
    std::string body;
    std::string set_type;  // empty: the handler sets none
    std::string expected_type;
  };
  // The type is guessed from the body when the handler sets none: leading blanks are skipped
  // before looking for markup, a type the handler did set wins, and an empty body gets no type but
  // still a Content-Length of 0.
  const std::vector<Case> cases = {
      {"/text", "hello", "", "text/plain; charset=utf-8"},
      {"/html", "<p>hi</p>", "", "text/html; charset=utf-8"},
      {"/html-after-blank", "\n  <!DOCTYPE html><html></html>", "", "text/html; charset=utf-8"},
      {"/own-type", "{\"a\":1}", "application/json", "application/json"},
      {"/empty", "", "", ""},
  };
  auto server = StartServer(LocalServerOptions(), [&](ResponseWriter& w, Request& r) {
    for (const auto& c : cases) {
      if (c.path != r.path) continue;
      if (!c.set_type.empty()) w.Header().Set("Content-Type", c.set_type);
      if (!c.body.empty()) w.Write(c.body);
    }
  });
  HttpClient client(server->port());
  for (const auto& c : cases) {
    const auto reply = client.Get(c.path);
    EXPECT_EQ(reply.status, 200) << c.path;
    EXPECT_EQ(reply.body, c.body) << c.path;
    EXPECT_EQ(reply.headers.GetOr("Content-Type"), c.expected_type) << c.path;
    EXPECT_EQ(reply.headers.GetOr("Content-Length"), std::to_string(c.body.size())) << c.path;
    EXPECT_TRUE(Contains(reply.headers.GetOr("Date"), " GMT")) << c.path;
  }
}

TEST(ServerReplyTest, SendsEveryFieldOfARepeatedNameAndNoInjectedLines) {
  auto server = StartServer(LocalServerOptions(), [](ResponseWriter& w, Request&) {
    w.Header().Add("Set-Cookie", "a=1; Path=/");
    w.Header().Add("Set-Cookie", "b=2; Path=/; HttpOnly");
    // CR and LF each become one space, hence the two spaces in the value expected below, and the
    // text after them stays inside the value. A field whose name contains a space is left out
    // altogether.
    w.Header().Set("X-Split", "safe\r\nInjected: yes");
    w.Header().Set("Bad Name", "dropped");
    w.WriteHeader(201);
  });
  HttpClient client(server->port());
  const auto reply = client.Get("/");
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.SetCookies(), (std::vector<std::string>{"a=1; Path=/", "b=2; Path=/; HttpOnly"}));
  EXPECT_EQ(reply.Cookie("b"), "2");
  EXPECT_FALSE(reply.headers.Has("Injected"));
  EXPECT_FALSE(reply.headers.Has("Bad Name"));
  EXPECT_EQ(reply.headers.GetOr("X-Split"), "safe  Injected: yes");
}

TEST(ServerReplyTest, BodilessRepliesKeepTheConnectionFramed) {
  auto server = StartServer(LocalServerOptions(), [](ResponseWriter& w, Request& r) {
    // There is no return after WriteHeader, so Write runs for these statuses too and the server
    // has to discard the body itself.
    if (r.path == "/no-content") w.WriteHeader(204);
    if (r.path == "/not-modified") w.WriteHeader(304);
    w.Write("hello world");  // dropped for HEAD, 204 and 304
  });
  HttpClient client(server->port());

  const auto head = client.Send("HEAD", "/");
  EXPECT_EQ(head.status, 200);
  // HEAD reports the length the GET body would have, the 11 bytes of "hello world", without
  // sending them. A 204 must not carry a length at all.
  EXPECT_EQ(head.headers.GetOr("Content-Length"), "11");
  EXPECT_EQ(head.headers.GetOr("Content-Type"), "text/plain; charset=utf-8");
  const auto no_content = client.Get("/no-content");
  EXPECT_EQ(no_content.status, 204);
  EXPECT_FALSE(no_content.headers.Has("Content-Length"));
  const auto not_modified = client.Get("/not-modified");
  EXPECT_EQ(not_modified.status, 304);

  // Any stray body byte of the replies above would be read as the start of this one.
  const auto get = client.Get("/");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "hello world");
}

TEST(ServerReplyTest, HandlerThatThrowsGets500AndTheServerKeepsServing) {
  LogCapture log;
  auto server = StartServer(LocalServerOptions(), [](ResponseWriter& w, Request& r) {
    if (r.path == "/throw") {
      // A field and part of a body are set before the throw. Neither may reach the client: the
      // reply is replaced as a whole by the plain 500.
      w.Header().Set("Set-Cookie", "half=written");
      w.Write("partial");
      throw std::runtime_error("database went away");
    }
    // An int is not a std::exception, so this path fails unless the server catches other types as
    // well.
    if (r.path == "/throw-int") throw 42;
    w.Write("fine");
  });
  HttpClient client(server->port());

  const auto failed = client.Get("/throw");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Internal Server Error\n");
  EXPECT_EQ(failed.headers.GetOr("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(failed.headers.Has("Set-Cookie"));
  EXPECT_TRUE(log.Contains("database went away")) << log.Text();

  EXPECT_EQ(client.Get("/throw-int").status, 500);
  EXPECT_EQ(client.Get("/").body, "fine");
}

TEST(ServerReplyTest, InvalidStatusBecomes500) {
  LogCapture log;
  auto server =
      StartServer(LocalServerOptions(), [](ResponseWriter& w, Request&) { w.WriteHeader(42); });
  HttpClient client(server->port());
  EXPECT_EQ(client.Get("/").status, 500);
  EXPECT_EQ(client.Get("/").status, 500);
  EXPECT_TRUE(log.Contains("invalid status 42")) << log.Text();
}

// --- Connections ---------------------------------------------------------------------------

TEST(ServerConnectionTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  auto server = StartServer(LocalServerOptions(),
                            [](ResponseWriter& w, Request& r) { w.Write(r.remote_addr); });
  HttpClient client(server->port());
  const auto first = client.Get("/");
  // A POST with a body follows the GET, so the kept connection has to cope with a change of method
  // and a body to read.
  const auto second = client.Send("POST", "/", {}, "x");
  EXPECT_EQ(first.body, second.body);  // same peer port: the same connection
  EXPECT_FALSE(first.headers.Has("Connection"));
}

TEST(ServerConnectionTest, CloseIsHonouredForEachWayOfAskingForIt) {
  struct Case {
    const char* name;
    std::string request;
    std::string connection;  // the reply's Connection field: HTTP/1.0 closes unless told
  };
  const std::vector<Case> cases = {
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", ""},
      {"Connection: close", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "close"},
      {"handler asks", "GET /handler-closes HTTP/1.1\r\nHost: x\r\n\r\n", "close"},
  };
  auto server = StartServer(LocalServerOptions(), [](ResponseWriter& w, Request& r) {
    if (r.path == "/handler-closes") w.Header().Set("Connection", "close");
    w.Write("bye");
  });
  for (const auto& c : cases) {
    HttpClient client(server->port());
    client.WriteRaw(c.request);
    const auto reply = client.ReadResponse();
    EXPECT_EQ(reply.body, "bye") << c.name;
    EXPECT_EQ(reply.headers.GetOr("Connection"), c.connection) << c.name;
    EXPECT_TRUE(client.WaitForClose()) << c.name;
  }

  HttpClient old_client(server->port());
  old_client.WriteRaw("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  const auto kept = old_client.ReadResponse();
  EXPECT_EQ(kept.version, 10u);
  EXPECT_EQ(kept.headers.GetOr("Connection"), "keep-alive");
  // This request no longer asks for keep-alive. That it is answered at all shows the connection
  // outlived the first reply; version 10 above stands for HTTP/1.0.
  old_client.WriteRaw("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old_client.ReadResponse().body, "bye");
}

TEST(ServerConnectionTest, PipelinedRequestsAreAnsweredInOrder) {
  auto server = StartServer(LocalServerOptions(), [](ResponseWriter& w, Request& r) {
    w.Write(r.method + " " + r.path + " " + r.body);
  });
  HttpClient client(server->port());
  client.WriteRaw(
      "GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
      "HEAD /three HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /four HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.ReadResponse().body, "GET /one ");
  EXPECT_EQ(client.ReadResponse().body, "POST /two hello");
  // The argument tells the reader that no body follows. "HEAD /three " is 12 bytes long, and
  // waiting for them would swallow the start of the reply to /four.
  EXPECT_EQ(client.ReadResponse(true).headers.GetOr("Content-Length"), "12");
  EXPECT_EQ(client.ReadResponse().body, "GET /four ");
}

// A reply larger than the socket's buffers is written partly at once and the rest as the client
// reads: it arrives whole, and the reply behind it on the same connection follows it.
TEST(ServerConnectionTest, AReplyLargerThanTheSendBufferArrivesWholeBeforeTheNext) {
  std::string big(24 << 20, '\0');
  // The alphabet repeats every 26 bytes, which does not divide a power of two, so a lost or
  // doubled block of such a size shifts the letters and shows up in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  auto server = StartServer(LocalServerOptions(), [&big](ResponseWriter& w, Request& r) {
    // Both branches are views so that the conditional has one type and doesn't copy the 24 MiB
    // string.
    w.Write(r.path == "/big" ? std::string_view(big) : std::string_view("small"));
  });
  HttpClient client(server->port());
  client.WriteRaw("GET /big HTTP/1.1\r\nHost: x\r\n\r\nGET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the buffers fill meanwhile
  const auto first = client.ReadResponse();
  EXPECT_EQ(first.body.size(), big.size());
  // Compared inside EXPECT_TRUE so that a failure doesn't print both bodies.
  EXPECT_TRUE(first.body == big);
  EXPECT_EQ(client.ReadResponse().body, "small");
}

// A client that stops reading holds its connection no longer than the write time-out.
TEST(ServerConnectionTest, AClientThatStopsReadingIsClosedAfterTheWriteTimeout) {
  ServerOptions options = LocalServerOptions();
  options.write_timeout = std::chrono::seconds(1);
  const std::string big(48 << 20, 'x');
  auto server = StartServer(options, [&big](ResponseWriter& w, Request&) { w.Write(big); });
  HttpClient client(server->port());
  client.WriteRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  // Sleeps well past the one-second time-out without reading. The 48 MiB body is meant to exceed
  // what the socket buffers hold, so the server's write stalls and the client later finds just the
  // beginning of the reply.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  std::string received;
  EXPECT_TRUE(client.WaitForClose(&received));
  EXPECT_GT(received.size(), 0u);
  EXPECT_LT(received.size(), big.size());
}

TEST(ServerConnectionTest, ExpectContinueGetsAnInterimReplyBeforeTheBody) {
  auto server =
      StartServer(LocalServerOptions(), [](ResponseWriter& w, Request& r) { w.Write(r.body); });
  HttpClient client(server->port());
  client.WriteRaw(
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  // The body is held back until the interim 100 has arrived. A server that waited for the 4 bytes
  // first would leave both sides waiting.
  EXPECT_EQ(client.ReadResponse().status, 100);
  client.WriteRaw("data");
  EXPECT_EQ(client.ReadResponse().body, "data");
}

}  // namespace
}  // namespace tovarel
