#include "http/server/connection.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "helpers/logger.hpp"
#include "http/headers.hpp"
#include "http/plain_error.hpp"
#include "http/server/connection_take_over.hpp"
#include "http/server/handler_runner.hpp"
#include "http/server/message_conversion.hpp"
#include "http/server/upgraded_connection.hpp"

namespace tovarel::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
using boost::system::error_code;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadChunk = 16 * 1024;
// After a refusal, unread request bytes are drained for a moment before closing, so that the
// client reads the refusal instead of a connection reset.
constexpr std::size_t kLingerBytes = 256 * 1024;
constexpr std::chrono::seconds kLingerTime{2};

// Errors after which there is no one left to answer: the peer left, or a time limit ran out.
bool IsConnectionEnd(const error_code& ec) {
  return ec == beast::error::timeout || ec == beast_http::error::end_of_stream ||
         ec == beast_http::error::partial_message || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
         ec == asio::error::broken_pipe || ec == asio::error::not_connected ||
         ec.category() != beast_http::make_error_code(beast_http::error::bad_method).category();
}

bool IsMultipartForm(const WireRequest& header) {
  const auto content_type = header[beast_http::field::content_type];
  std::string_view media_type = content_type.substr(0, content_type.find(';'));
  const auto begin = media_type.find_first_not_of(" \t");
  const auto end = media_type.find_last_not_of(" \t");
  if (begin == std::string_view::npos) return false;
  return EqualsIgnoreCase(media_type.substr(begin, end - begin + 1), "multipart/form-data");
}

bool ExpectsContinue(const WireRequest& header) {
  return header.version() == 11 &&
         EqualsIgnoreCase(header[beast_http::field::expect], "100-continue");
}

class Connection {
 public:
  Connection(const ConnectionEnvironment& environment, asio::ip::tcp::socket socket)
      : env_(environment), stream_(std::move(socket)) {
    error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_addr_ = FormatRemoteAddress(peer);
  }

  asio::awaitable<void> Serve() {
    bool first = true;
    for (;;) {
      const Next next = co_await ServeOne(first);
      if (next != Next::kContinue) co_return;
      first = false;
    }
  }

 private:
  enum class Next { kContinue, kClosed, kHandedOver };
  using Parser = beast_http::request_parser<beast_http::string_body>;

  asio::awaitable<Next> ServeOne(bool first) {
    if (!co_await WaitForRequest(first)) {
      Close();
      co_return Next::kClosed;
    }
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
        env_.options.max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
    parser.body_limit(boost::none);  // decided from the header, below
    auto [header_ec, header_bytes] =
        co_await beast_http::async_read_header(stream_, buffer_, parser, kNoThrow);
    if (header_ec) {
      co_await RefuseUnreadable(header_ec);
      co_return Next::kClosed;
    }

    const WireRequest& header = parser.get();
    if (header.version() == 11 && header.find(beast_http::field::host) == header.end()) {
      co_await Refuse(400, "Bad Request: missing required Host header");
      co_return Next::kClosed;
    }
    const std::uint64_t body_cap = IsMultipartForm(header) ? env_.options.max_multipart_body_bytes
                                                           : env_.options.max_form_body_bytes;
    if (parser.content_length() && *parser.content_length() > body_cap) {
      co_await Refuse(413, "Request Entity Too Large");
      co_return Next::kClosed;
    }
    parser.body_limit(body_cap);
    if (!parser.is_done()) {
      if (ExpectsContinue(header) && !co_await WriteContinue()) {
        Close();
        co_return Next::kClosed;
      }
      stream_.expires_after(env_.options.body_timeout);
      auto [body_ec, body_bytes] =
          co_await beast_http::async_read(stream_, buffer_, parser, kNoThrow);
      if (body_ec) {
        co_await RefuseUnreadable(body_ec);
        co_return Next::kClosed;
      }
    }
    co_return co_await Answer(parser.release());
  }

  asio::awaitable<Next> Answer(WireRequest wire) {
    const unsigned version = wire.version();
    const bool head = wire.method() == beast_http::verb::head;
    bool keep_alive = wire.keep_alive();
    auto request = ToRequest(wire, remote_addr_);
    if (!request) {
      co_await Refuse(400, "Bad Request");
      co_return Next::kClosed;
    }

    stream_.expires_never();  // the handler may take its time; nothing is read meanwhile
    const ResponseWriter writer = co_await RunOnWorkers(*request);
    if (auto take_over = PopConnectionTakeOver(*request)) {
      HandOver(take_over, std::move(wire));
      co_return Next::kHandedOver;
    }

    keep_alive = keep_alive && !AsksToClose(writer);
    auto response =
        ToWireResponse(writer, {version, head, keep_alive}, std::chrono::system_clock::now());
    if (!co_await Write(response)) {
      Close();
      co_return Next::kClosed;
    }
    if (!keep_alive) {
      co_await LingerAndClose();
      co_return Next::kClosed;
    }
    co_return Next::kContinue;
  }

  // Waits for the first byte of the next request. A new connection has header_timeout from its
  // accept to send its whole header; a kept-alive one may idle for idle_timeout first.
  asio::awaitable<bool> WaitForRequest(bool first) {
    if (buffer_.size() == 0) {
      stream_.expires_after(first ? env_.options.header_timeout : env_.options.idle_timeout);
      auto [ec, bytes] = co_await stream_.async_read_some(buffer_.prepare(kReadChunk), kNoThrow);
      if (ec) co_return false;
      buffer_.commit(bytes);
      if (first) co_return true;
    }
    stream_.expires_after(env_.options.header_timeout);
    co_return true;
  }

  asio::awaitable<ResponseWriter> RunOnWorkers(Request& request) {
    bool slow = false;
    if (env_.options.slow_lane) {
      try {
        slow = env_.options.slow_lane(request);
      } catch (const std::exception& error) {
        Log("http: slow lane test failed:", error.what());
      }
    }
    asio::thread_pool& pool = slow ? env_.slow_workers : env_.workers;
    ResponseWriter writer;
    co_await asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          writer = RunHandler(env_.handler, request);
          co_return;
        },
        asio::use_awaitable);
    co_return writer;
  }

  void HandOver(const ConnectionTakeOver& take_over, WireRequest wire) {
    auto connection = std::make_unique<UpgradedConnection>(std::move(stream_), std::move(wire),
                                                           std::move(buffer_));
    try {
      take_over(std::move(connection));
    } catch (const std::exception& error) {
      Log("http: connection take-over failed serving", remote_addr_ + ":", error.what());
    }
  }

  // The reply to a request that could not be read whole: a refusal when the client broke a rule
  // of the protocol or a limit, nothing when it left or ran out of time.
  asio::awaitable<void> RefuseUnreadable(const error_code& ec) {
    if (ec == beast_http::error::header_limit || ec == beast_http::error::buffer_overflow) {
      co_await Refuse(431, "Request Header Fields Too Large");
    } else if (ec == beast_http::error::body_limit) {
      co_await Refuse(413, "Request Entity Too Large");
    } else if (IsConnectionEnd(ec)) {
      Close();
    } else {
      co_await Refuse(400, "Bad Request");
    }
  }

  asio::awaitable<void> Refuse(int status, std::string_view message) {
    ResponseWriter writer;
    PlainError(writer, message, status);
    auto response = ToWireResponse(writer, {11, false, false}, std::chrono::system_clock::now());
    if (co_await Write(response)) {
      co_await LingerAndClose();
    } else {
      Close();
    }
  }

  asio::awaitable<bool> Write(WireResponse& response) {
    stream_.expires_after(env_.options.write_timeout);
    auto [ec, bytes] = co_await beast_http::async_write(stream_, response, kNoThrow);
    co_return !ec;
  }

  asio::awaitable<bool> WriteContinue() {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(env_.options.write_timeout);
    auto [ec, bytes] = co_await asio::async_write(
        stream_, asio::buffer(kContinue.data(), kContinue.size()), kNoThrow);
    co_return !ec;
  }

  // Ends the sending side, then reads and drops what the client still sends, for a bounded
  // time and amount, so that its last request's bytes do not turn the close into a reset.
  asio::awaitable<void> LingerAndClose() {
    error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    std::size_t drained = 0;
    while (drained < kLingerBytes) {
      buffer_.clear();
      auto [ec, bytes] = co_await stream_.async_read_some(buffer_.prepare(kReadChunk), kNoThrow);
      if (ec) break;
      drained += bytes;
    }
    Close();
  }

  void Close() {
    error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  const ConnectionEnvironment& env_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string remote_addr_;
};

}  // namespace

asio::awaitable<void> ServeConnection(const ConnectionEnvironment& environment,
                                      asio::ip::tcp::socket socket) {
  Connection connection(environment, std::move(socket));
  co_await connection.Serve();
}

}  // namespace tovarel::http
