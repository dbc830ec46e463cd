#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.hpp"

namespace tovarel::test {

// A WebSocket client over one real TCP connection, for tests. Every wait is bounded.
class WebSocketClient {
 public:
  // Connects to 127.0.0.1:port and asks to upgrade target, with headers added to the handshake
  // (a Cookie, an Origin). A refused handshake leaves the client closed with the HTTP status and
  // body of the refusal.
  WebSocketClient(unsigned short port, std::string_view target, const http::Headers& headers = {});
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  bool open() const;
  int refused_status() const;  // the HTTP status of a refused handshake; 101 when open
  const std::string& refused_body() const;

  void SendText(std::string_view text);
  void SendBinary(std::string_view bytes);
  // The next message, or nullopt when none comes within timeout or the connection ended. A
  // read still waiting when the timeout ends is kept for the next call.
  std::optional<std::string> Read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads until the connection ends; true when it did within timeout. The close code the server
  // sent, if any, goes to *code.
  bool WaitForEnd(std::chrono::milliseconds timeout, int* code = nullptr);
  // Sends a close frame and waits for the server's.
  void Close();

 private:
  void Send(std::string_view bytes, bool binary);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovarel::test
