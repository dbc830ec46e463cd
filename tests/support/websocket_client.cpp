/*
 * Drives an asynchronous Beast WebSocket from plain blocking calls. Each operation starts an async
 * call and then runs the io_context on the caller's thread until its handler fires or the time is
 * up, so nothing progresses between calls. A read may outlive the Read that began it; its progress
 * is kept in State, where the next Read picks it up. Once open is false, because of a refusal, a
 * read error or Close, it stays false.
 */
#include "support/websocket_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>
#include <string>

namespace tovarel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

struct WebSocketClient::State {
  asio::io_context io;
  // Declared after io so that it is destroyed first, as it uses that context.
  websocket::stream<tcp::socket> ws{io};
  websocket::response_type refusal;
  bool open = false;
  // A read in progress, its result once done.
  bool reading = false;
  bool read_done = false;
  error_code read_error;
  beast::flat_buffer buffer;

  // Runs the context until done() or timeout; false when the time ran out.
  template <class Done>
  bool RunUntil(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A context that ran out of work stays stopped and would run no handlers until restarted.
    io.restart();
    while (!done()) {
      // The time left is worked out anew in each round, because run_one_for may return after a
      // handler other than the awaited one.
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      io.run_one_for(left);
    }
    return true;
  }

  void StartRead() {
    // Beast allows one read at a time, so a read left over from a timed-out call is continued, not
    // started again.
    if (reading) return;
    reading = true;
    read_done = false;
    ws.async_read(buffer, [this](error_code ec, std::size_t) {
      read_done = true;
      read_error = ec;
    });
  }
};

WebSocketClient::WebSocketClient(unsigned short port, std::string_view target,
                                 const http::Headers& headers)
    : state_(std::make_unique<State>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  state_->ws.next_layer().connect(endpoint);
  // The decorator holds its own copy of headers and adds them to the upgrade request; set replaces
  // a field of the same name.
  state_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& r) {
    for (const auto& [name, value] : headers.fields()) r.set(name, value);
  }));
  bool done = false;
  error_code result;
  state_->ws.async_handshake(state_->refusal, "127.0.0.1:" + std::to_string(port),
                             std::string(target), [&](error_code ec) {
                               done = true;
                               result = ec;
                             });
  if (!state_->RunUntil([&] { return done; }, std::chrono::seconds(10))) {
    throw std::runtime_error("WebSocket handshake timed out");
  }
  // A failed handshake does not throw. The client just stays closed, and the server's HTTP answer
  // can be read from refusal.
  state_->open = !result;
}

WebSocketClient::~WebSocketClient() = default;

bool WebSocketClient::open() const { return state_->open; }

int WebSocketClient::refused_status() const {
  return static_cast<int>(state_->refusal.result_int());
}

const std::string& WebSocketClient::refused_body() const { return state_->refusal.body(); }

void WebSocketClient::SendText(std::string_view text) { Send(text, false); }

void WebSocketClient::SendBinary(std::string_view bytes) { Send(bytes, true); }

void WebSocketClient::Send(std::string_view bytes, bool binary) {
  state_->ws.binary(binary);
  bool done = false;
  error_code result;
  // The bytes are not copied; they need to stay valid only until the write ends, which is awaited
  // below.
  state_->ws.async_write(asio::buffer(bytes.data(), bytes.size()), [&](error_code ec, std::size_t) {
    done = true;
    result = ec;
  });
  if (!state_->RunUntil([&] { return done; }, std::chrono::seconds(10)) || result) {
    throw std::runtime_error("WebSocket write failed");
  }
}

std::optional<std::string> WebSocketClient::Read(std::chrono::milliseconds timeout) {
  if (!state_->open) return std::nullopt;
  state_->StartRead();
  // On a timeout reading stays true and the read goes on. If it finishes while a later Send runs
  // the context, the next Read returns that message at once.
  if (!state_->RunUntil([&] { return state_->read_done; }, timeout)) return std::nullopt;
  state_->reading = false;
  if (state_->read_error) {
    state_->open = false;
    return std::nullopt;
  }
  std::string message = beast::buffers_to_string(state_->buffer.cdata());
  // The buffer must be emptied, or the next message would be appended to this one.
  state_->buffer.consume(state_->buffer.size());
  return message;
}

bool WebSocketClient::WaitForEnd(std::chrono::milliseconds timeout, int* code) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (state_->open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Messages that arrive while waiting are discarded; only the change of open matters here.
    Read(left);
  }
  // The code comes from the peer's close frame, and is 0 when the connection ended without one.
  if (code) *code = static_cast<int>(state_->ws.reason().code);
  return true;
}

void WebSocketClient::Close() {
  if (!state_->open) return;
  state_->open = false;
  error_code ignored;
  // With a read still pending, the TCP socket is closed directly, without a closing handshake.
  if (state_->reading) {
    state_->ws.next_layer().close(ignored);
    return;
  }
  bool done = false;
  state_->ws.async_close(websocket::close_code::normal, [&](error_code) { done = true; });
  // The result is ignored: after five seconds without an answer the client counts as closed
  // anyway.
  state_->RunUntil([&] { return done; }, std::chrono::seconds(5));
}

}  // namespace tovarel::test
