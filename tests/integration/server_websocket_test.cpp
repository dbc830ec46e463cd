#include <gtest/gtest.h>

#include <atomic>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.hpp"
#include "http/server/server.hpp"
#include "http/websocket.hpp"
#include "support/http_client.hpp"
#include "support/server_fixtures.hpp"
#include "support/websocket_client.hpp"

// The WebSocket layer of the HTTP server: the upgrade, message order, the bounds on slow
// readers and large messages, the cap, and a stop with connections open.
namespace tovarel {
namespace {

using http::Request;
using http::ResponseWriter;
using http::ServerOptions;
using http::WebSocket;
using test::HttpClient;
using test::kDeadlockGuard;
using test::LocalServerOptions;
using test::StartServer;
using test::WebSocketClient;
using namespace std::chrono_literals;

// A server that upgrades "/ws", keeps the open connections (weakly, as holders should) and echoes
// what it reads when echo is set.
class WebSocketServer {
 public:
  explicit WebSocketServer(ServerOptions options = LocalServerOptions(), bool echo = false) {
    server_ = StartServer(options, [this, echo](ResponseWriter& w, Request& r) {
      if (!http::CheckWebSocketHandshake(w, r)) return http::Done();
      http::WebSocketCallbacks callbacks;
      callbacks.on_open = [this](const std::shared_ptr<WebSocket>& socket) {
        std::lock_guard lock(mu_);
        open_.push_back(socket);
        cv_.notify_all();
      };
      if (echo) {
        callbacks.on_message = [](WebSocket& socket, std::string_view message) {
          socket.SendOnOwnThread(
              std::make_shared<const std::string>("echo " + std::string(message)));
        };
      }
      callbacks.on_end = [this](WebSocket&) { ++ended_; };
      w.Write("never sent");
      return http::Upgrade(std::move(callbacks));
    });
  }

  unsigned short port() const { return server_->port(); }
  void Stop() { server_.reset(); }

  // The open connections once count of them exist.
  std::vector<std::shared_ptr<WebSocket>> WaitForOpen(std::size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kDeadlockGuard, [&] { return open_.size() >= count; });
    std::vector<std::shared_ptr<WebSocket>> sockets;
    for (const auto& weak : open_) sockets.push_back(weak.lock());
    return sockets;
  }
  int ended() const { return ended_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::weak_ptr<WebSocket>> open_;
  std::atomic<int> ended_ = 0;
  std::unique_ptr<http::Server> server_;
};

std::shared_ptr<const std::string> Text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

TEST(ServerWebSocketTest, MessagesGoBothWaysAndTheEndIsReported) {
  WebSocketServer server(LocalServerOptions(), /*echo=*/true);
  WebSocketClient client(server.port(), "/ws");
  ASSERT_TRUE(client.open());
  const auto sockets = server.WaitForOpen(1);
  ASSERT_TRUE(sockets.front());

  EXPECT_TRUE(sockets.front()->Send(Text("first")));
  EXPECT_EQ(client.Read(), "first");
  client.SendText("hello");
  EXPECT_EQ(client.Read(), "echo hello");
  client.SendBinary(std::string("\0\1", 2));
  EXPECT_EQ(client.Read(), std::string("echo \0\1", 7));

  client.Close();
  for (int i = 0; i < 100 && server.ended() == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.ended(), 1);
  EXPECT_FALSE(sockets.front()->Send(Text("too late")));
}

TEST(ServerWebSocketTest, BytesSentRightAfterTheHandshakeAreNotLost) {
  WebSocketServer server(LocalServerOptions(), /*echo=*/true);
  HttpClient raw(server.port());
  // A masked text frame "hi" and a masked close frame (code 1000), mask 1,2,3,4, right behind the
  // request.
  const std::string frames = std::string("\x81\x82\x01\x02\x03\x04\x69\x6b", 8) +
                             std::string("\x88\x82\x01\x02\x03\x04\x02\xea", 8);
  raw.WriteRaw(
      "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" +
      frames);
  const auto switched = raw.ReadResponse(/*head_request=*/true);
  EXPECT_EQ(switched.status, 101);
  EXPECT_EQ(switched.headers.GetOr("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  std::string rest;
  EXPECT_TRUE(raw.WaitForClose(&rest));
  EXPECT_EQ(rest.substr(0, 9),
            "\x81\x07"
            "echo hi");  // the echo, then the server's close frame
}

TEST(ServerWebSocketTest, SendsReachEveryConnectionInCallOrder) {
  ServerOptions options = LocalServerOptions();
  options.io_threads = 2;
  WebSocketServer server(options);
  std::vector<std::unique_ptr<WebSocketClient>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<WebSocketClient>(server.port(), "/ws"));
  }
  const auto sockets = server.WaitForOpen(6);
  for (int round = 0; round < 20; ++round) {
    for (const auto& socket : sockets) socket->Send(Text("message " + std::to_string(round)));
  }
  for (auto& client : clients) {
    for (int round = 0; round < 20; ++round) {
      EXPECT_EQ(client->Read(), "message " + std::to_string(round));
    }
  }
}

// Each bound of the outbound queue alone closes a page that stops reading: the other bound is out
// of reach in its row.
TEST(ServerWebSocketTest, AStalledReaderIsClosedByEitherQueueBoundWhileTheOthersKeepReceiving) {
  struct Row {
    const char* bound;
    std::size_t messages;
    std::size_t bytes;
  };
  const Row rows[] = {
      {"message count", 8, std::size_t{1} << 40},
      {"bytes", std::size_t{1} << 40, 1 << 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bound);
    ServerOptions options = LocalServerOptions();
    options.websocket_queue_messages = row.messages;
    options.websocket_queue_bytes = row.bytes;
    WebSocketServer server(options);
    WebSocketClient stalled(server.port(), "/ws");
    WebSocketClient reader(server.port(), "/ws");
    const auto sockets = server.WaitForOpen(2);
    const LogCapture log;

    // Large messages fill the stalled client's socket buffers, then its queue.
    const auto big = Text(std::string(256 * 1024, 'x'));
    int sent = 0;
    for (; sent < 400 && server.ended() == 0; ++sent) {
      for (const auto& socket : sockets) socket->Send(big);
      ASSERT_TRUE(reader.Read()) << sent;
    }
    EXPECT_LT(sent, 400);
    int code = -1;
    EXPECT_TRUE(stalled.WaitForEnd(10s, &code));
    // Dropped without a close frame (1006 to a browser): a queue that is full has no room for one.
    EXPECT_EQ(code, static_cast<int>(boost::beast::websocket::close_code::none));
    EXPECT_TRUE(log.Contains("closing a slow connection: its queue is full")) << log.Text();
    sockets.back()->Send(Text("still here"));
    EXPECT_EQ(reader.Read(), "still here");
  }
}

// A close while a write is still pending must leave the message being written alive until the
// write has completed (AddressSanitizer watches this test).
TEST(ServerWebSocketTest, ClosingDuringAPendingWriteKeepsItsMessageUntilTheWriteEnds) {
  WebSocketServer server(LocalServerOptions());
  for (int round = 0; round < 10; ++round) {
    WebSocketClient stalled(server.port(), "/ws");
    const auto sockets = server.WaitForOpen(static_cast<std::size_t>(round) + 1);
    const auto& socket = sockets.back();
    // More than the socket buffers hold: the last write stays pending, as the client reads nothing.
    for (int i = 0; i < 8; ++i) socket->Send(Text(std::string(1 << 20, 'x')));
    std::this_thread::sleep_for(20ms);
    if (round % 2 == 0) {
      socket->Close();
    } else {
      socket->CloseWithCode(4001);
    }
    EXPECT_TRUE(stalled.WaitForEnd(10s)) << round;
  }
}

// Each length form of a frame's header (7, 16 and 64 bits), at its edges, and messages larger
// than the socket buffers take, which are written in more than one go while more queue behind.
TEST(ServerWebSocketTest, MessagesOfEveryHeaderLengthArriveWholeAndInOrder) {
  ServerOptions options = LocalServerOptions();
  options.websocket_queue_bytes = 64 << 20;
  WebSocketServer server(options);
  WebSocketClient client(server.port(), "/ws");
  const auto sockets = server.WaitForOpen(1);
  ASSERT_TRUE(sockets.front());
  std::vector<std::string> sent;
  for (const std::size_t length : {0, 1, 125, 126, 127, 65535, 65536, (8 << 20) + 3, 7}) {
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i)
      text[i] = static_cast<char>('a' + (i * 7 + length) % 26);
    sent.push_back(text);
  }
  // All queued before the client reads: the large ones cannot go out at once.
  for (const auto& text : sent) ASSERT_TRUE(sockets.front()->Send(Text(text)));
  for (const auto& text : sent) {
    const auto got = client.Read();
    ASSERT_TRUE(got) << text.size();
    EXPECT_EQ(got->size(), text.size());
    EXPECT_TRUE(*got == text) << text.size();
  }
}

TEST(ServerWebSocketTest, AnOversizedMessageClosesWith1009) {
  ServerOptions options = LocalServerOptions();
  options.websocket_max_message_bytes = 1024;
  WebSocketServer server(options, /*echo=*/true);
  WebSocketClient client(server.port(), "/ws");
  client.SendText(std::string(1024, 'a'));
  EXPECT_EQ(client.Read()->size(), 5 + 1024U);
  client.SendText(std::string(1025, 'a'));
  int code = 0;
  EXPECT_TRUE(client.WaitForEnd(10s, &code));
  EXPECT_EQ(code, 1009);
}

TEST(ServerWebSocketTest, BeyondTheCapAnUpgradeIsRefused503) {
  ServerOptions options = LocalServerOptions();
  options.max_websockets = 1;
  WebSocketServer server(options);
  WebSocketClient first(server.port(), "/ws");
  ASSERT_TRUE(first.open());
  WebSocketClient second(server.port(), "/ws");
  EXPECT_FALSE(second.open());
  EXPECT_EQ(second.refused_status(), 503);

  first.Close();
  server.WaitForOpen(1);
  bool reopened = false;
  for (int i = 0; i < 100 && !reopened; ++i) {
    std::this_thread::sleep_for(20ms);
    reopened = WebSocketClient(server.port(), "/ws").open();
  }
  EXPECT_TRUE(reopened);
}

TEST(ServerWebSocketTest, StoppingTheServerFreesOpenConnections) {
  auto server = std::make_unique<WebSocketServer>();
  std::vector<std::unique_ptr<WebSocketClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<WebSocketClient>(server->port(), "/ws"));
  }
  std::vector<std::weak_ptr<WebSocket>> held;
  for (const auto& socket : server->WaitForOpen(3)) held.push_back(socket);
  server->Stop();
  for (const auto& weak : held) EXPECT_TRUE(weak.expired());
  for (auto& client : clients) EXPECT_TRUE(client->WaitForEnd(5s));
}

}  // namespace
}  // namespace tovarel

namespace tovarel {
namespace {

// A client frame as a browser sends it: FIN and opcode in first (with any reserved bits), the
// payload masked with 1, 2, 3, 4. masked=false sends it bare, which a client must never do.
std::string ClientFrame(unsigned char first, std::string_view payload, bool masked = true) {
  static constexpr unsigned char kMask[] = {1, 2, 3, 4};
  std::string frame(1, static_cast<char>(first));
  frame += static_cast<char>((masked ? 0x80 : 0) | payload.size());  // payloads under 126 bytes
  if (masked) frame.append(reinterpret_cast<const char*>(kMask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame += masked ? static_cast<char>(payload[i] ^ kMask[i % 4]) : payload[i];
  }
  return frame;
}

struct ServerFrame {
  int opcode;
  std::string payload;
  bool operator==(const ServerFrame&) const = default;
  friend void PrintTo(const ServerFrame& frame, std::ostream* out) {
    *out << "opcode " << frame.opcode << " \"";
    for (const char c : frame.payload) {
      if (c >= 0x20 && c < 0x7f) {
        *out << c;
      } else {
        *out << "\\x" << std::hex << (static_cast<unsigned>(c) & 0xff) << std::dec;
      }
    }
    *out << '"';
  }
};

// The frames the server sent (never masked), in order; a trailing part frame is left out.
std::vector<ServerFrame> ParseServerFrames(std::string_view bytes) {
  std::vector<ServerFrame> frames;
  while (bytes.size() >= 2) {
    const auto length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[1]) & 0x7f);
    if (length >= 126 || bytes.size() < 2 + length) break;  // the tests' frames are short
    frames.push_back(
        {static_cast<unsigned char>(bytes[0]) & 0x0f, std::string(bytes.substr(2, length))});
    bytes.remove_prefix(2 + length);
  }
  return frames;
}

std::string CloseCode(int code) {
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
}

// What the server answers to frames a client sends, as RFC 6455 asks, both on a connection that
// reads messages and on one that drops them (as the pages' connections do).
TEST(ServerWebSocketTest, RawClientFramesAreAnsweredAsTheProtocolAsks) {
  struct Row {
    const char* what;
    std::string frames;
    std::vector<ServerFrame> echoed;   // on a connection that echoes messages
    std::vector<ServerFrame> dropped;  // on a connection that drops them
  };
  const ServerFrame normal_close{0x8, CloseCode(1000)};
  const Row rows[] = {
      {"an unmasked frame",
       ClientFrame(0x81, "hi", /*masked=*/false),
       {{0x8, CloseCode(1002)}},
       {{0x8, CloseCode(1002)}}},
      {"a reserved opcode",
       ClientFrame(0x83, ""),
       {{0x8, CloseCode(1002)}},
       {{0x8, CloseCode(1002)}}},
      {"a reserved bit",
       ClientFrame(0xc1, "hi"),
       {{0x8, CloseCode(1002)}},
       {{0x8, CloseCode(1002)}}},
      {"invalid UTF-8 in a text frame",
       ClientFrame(0x81, "\xff\xfe"),
       {{0x8, CloseCode(1007)}},
       {{0x8, CloseCode(1007)}}},
      {"a message in two fragments",
       ClientFrame(0x01, "he") + ClientFrame(0x80, "llo") + ClientFrame(0x88, CloseCode(1000)),
       {{0x1, "echo hello"}, normal_close},
       {normal_close}},
      {"a ping between fragments",
       ClientFrame(0x01, "he") + ClientFrame(0x89, "p") + ClientFrame(0x80, "llo") +
           ClientFrame(0x88, CloseCode(1000)),
       {{0xa, "p"}, {0x1, "echo hello"}, normal_close},
       {{0xa, "p"}, normal_close}},
      {"a close with a code",
       ClientFrame(0x88, CloseCode(1001)),
       {{0x8, CloseCode(1001)}},
       {{0x8, CloseCode(1001)}}},
  };
  for (const bool echo : {true, false}) {
    WebSocketServer server(LocalServerOptions(), echo);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (echo ? ", echoing" : ", dropping"));
      HttpClient raw(server.port());
      raw.WriteRaw(
          "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" +
          row.frames);
      ASSERT_EQ(raw.ReadResponse(/*head_request=*/true).status, 101);
      std::string rest;
      ASSERT_TRUE(raw.WaitForClose(&rest));
      EXPECT_EQ(ParseServerFrames(rest), echo ? row.echoed : row.dropped);
    }
  }
}

// A ping or a close that comes while a frame is only partly written: the server's answer must not
// land inside the frame, so the connection ends with what was sent of the frame and nothing else.
TEST(ServerWebSocketTest, AControlFrameDuringAPartlyWrittenFrameEndsTheConnectionCleanly) {
  const std::string big(32 << 20, 'x');  // far more than the socket buffers hold
  std::string frame = {static_cast<char>(0x81), static_cast<char>(127)};
  for (int shift = 56; shift >= 0; shift -= 8)
    frame += static_cast<char>(big.size() >> shift & 0xff);
  frame += big;
  struct Row {
    const char* what;
    std::string control;
  };
  const Row rows[] = {{"a ping", ClientFrame(0x89, "p")},
                      {"a close", ClientFrame(0x88, CloseCode(1000))}};
  ServerOptions options = LocalServerOptions();
  options.websocket_queue_bytes = 64 << 20;
  const LogCapture log;
  WebSocketServer server(options);
  std::size_t opened = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HttpClient raw(server.port());
    raw.WriteRaw(
        "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    ASSERT_EQ(raw.ReadResponse(/*head_request=*/true).status, 101);
    const auto socket = server.WaitForOpen(++opened).back();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->Send(Text(big)));
    // Work posted after the send runs after it: the frame is then partly written.
    std::promise<void> sending;
    socket->RunOnOwnThread([&] { sending.set_value(); });
    ASSERT_EQ(sending.get_future().wait_for(kDeadlockGuard), std::future_status::ready);

    raw.WriteRaw(row.control);
    std::string rest;
    raw.set_timeout(std::chrono::seconds(30));
    ASSERT_TRUE(raw.WaitForClose(&rest));
    EXPECT_LT(rest.size(), frame.size());
    EXPECT_TRUE(std::string_view(frame).substr(0, rest.size()) == rest)
        << "not a part of the frame";
  }
  EXPECT_FALSE(log.Contains("slow connection")) << log.Text();
}

}  // namespace
}  // namespace tovarel
