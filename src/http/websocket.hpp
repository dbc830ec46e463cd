#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace tovarel::http {

// One open WebSocket connection, served by one I/O thread. Holders should keep weak references:
// a stopped server frees its connections.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // Queues one text message and returns at once; safe from any thread. Messages reach the peer
  // whole and in the order they were queued, written by the connection alone. A connection whose
  // unsent messages pass its bounds, or whose write has taken longer than the write time-out, is
  // closed as too slow. False when the connection has already ended.
  virtual bool Send(std::shared_ptr<const std::string> text) = 0;

  // Closes the connection without a close frame; the end callback follows. Safe from any thread.
  virtual void Close() = 0;

  // Ends the connection with a close frame carrying code: nothing queued after this call is sent,
  // a message being written is finished first, and the end callback follows the closing
  // handshake. On the connection's own thread it takes effect at once; from any other thread it is
  // handed over. A second call changes nothing.
  virtual void CloseWithCode(std::uint16_t code) = 0;

  // The same as Send, called on the connection's own I/O thread; false when the message was not
  // queued.
  virtual bool SendOnOwnThread(std::shared_ptr<const std::string> text) = 0;
  // Runs work on the connection's own I/O thread.
  virtual void RunOnOwnThread(std::function<void()> work) = 0;
  // On the connection's own thread: runs work there once every message queued so far has been
  // written (soon, when none is waiting). Only the last work given waits; none runs once the
  // connection is closing.
  virtual void WhenWritten(std::function<void()> work) = 0;
  // The I/O thread's identity: connections with the same one are served by the same thread.
  virtual const void* own_thread() const = 0;
};

struct WebSocketCallbacks {
  using OnOpen = std::function<void(const std::shared_ptr<WebSocket>&)>;
  using OnMessage = std::function<void(WebSocket&, std::string_view message)>;
  using OnEnd = std::function<void(WebSocket&)>;
  // Once the handshake is done, on the connection's thread.
  OnOpen on_open;
  // Each text or binary message read; when empty, messages are read and dropped.
  OnMessage on_message;
  // Once, when a connection that was opened has ended (closed by either side, or failed).
  OnEnd on_end;
};

// Answers r's refusal through w and gives false when r is not a valid WebSocket opening
// handshake: 405 for a method other than GET; 400 without "Connection: upgrade",
// "Upgrade: websocket", "Sec-WebSocket-Version: 13" or a key of 16 bytes in base64. The body is the
// status text.
bool CheckWebSocketHandshake(ResponseWriter& w, const Request& r);

// The key of a request's opening handshake, as the server's reply must name it.
std::string WebSocketKey(const Request& r);

}  // namespace tovarel::http
