/*
 * A blocking HTTP/1.1 client built on Beast's asynchronous operations, so that connecting, writing
 * and reading each get a time limit. Send reuses the open connection when it still looks usable,
 * writes the request and hands over to ReadResponse, which copies the parsed message into a plain
 * Response. WriteRaw, ReadResponse and WaitForClose work on the same connection separately, for
 * tests that control the exact bytes. Network errors throw, except in WaitForClose, which reports
 * them as false or as a close.
 */
#include "http_client.hpp"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace tovarel::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
using boost::system::error_code;

std::string_view Trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

std::string_view CookieName(std::string_view set_cookie) {
  // Without '=' the find gives npos and the whole line is taken as the name, which is why
  // SetCookieLine checks for '=' first.
  return Trim(set_cookie.substr(0, set_cookie.find('=')));
}

// Makes an empty POST, PUT or PATCH say "Content-Length: 0", while a GET without a body sends no
// length.
bool NeedsContentLength(std::string_view method, std::string_view body) {
  return !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

std::vector<std::string> Response::SetCookies() const { return headers.Values("Set-Cookie"); }

std::optional<std::string> Response::SetCookieLine(std::string_view name) const {
  for (const std::string& line : SetCookies()) {
    if (line.find('=') != std::string::npos && CookieName(line) == name) return line;
  }
  return std::nullopt;
}

std::optional<std::string> Response::Cookie(std::string_view name) const {
  const auto line = SetCookieLine(name);
  if (!line) return std::nullopt;
  const std::string_view text = *line;
  // SetCookieLine guarantees the '='. For "sid=abc; Path=/" the value starts at 4 and ';' is at 7,
  // so 3 characters are taken; without ';' the count is huge and substr stops at the end of the
  // text.
  const auto value_at = text.find('=') + 1;
  return std::string(Trim(text.substr(value_at, text.find(';') - value_at)));
}

// The io_context is declared first because the stream is built on it and must be destroyed before
// it. The buffer lives as long as the connection, since a read may fetch bytes beyond the current
// reply that the next read needs.
struct HttpClient::Connection {
  asio::io_context io;
  beast::tcp_stream stream{io};
  beast::flat_buffer buffer;

  // Runs one asynchronous operation to its end, bounded by the timeout.
  template <class Start>
  error_code RunBounded(std::chrono::seconds timeout, Start start) {
    // A placeholder that the completion handler overwrites. On timeout the tcp_stream closes its
    // socket and the operation completes with an error, so connected() is false afterwards.
    error_code result = asio::error::would_block;
    stream.expires_after(timeout);
    // The trailing auto&&... lets one handler serve connects, reads and writes, whose extra
    // arguments differ.
    start([&result](error_code ec, auto&&...) { result = ec; });
    // A context that ran out of work stays stopped, and run() would return at once without this.
    io.restart();
    io.run();
    return result;
  }

  // True when the server has closed its side: a peek reads the end of the stream.
  bool ClosedByPeer() {
    if (!stream.socket().is_open()) return true;
    char byte = 0;
    // MSG_PEEK leaves a waiting byte in place for the real read, and MSG_DONTWAIT returns at once.
    // Zero means an orderly close; EAGAIN means open but idle.
    const auto peeked = ::recv(stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
};

HttpClient::HttpClient(unsigned short port, std::string host)
    : host_(std::move(host)), port_(port) {}

HttpClient::~HttpClient() = default;

bool HttpClient::connected() const {
  return connection_ != nullptr && connection_->stream.socket().is_open();
}

void HttpClient::Close() {
  // Drops the read buffer too, so bytes left from the old connection cannot be taken for a reply
  // on the next one.
  connection_.reset();
  server_closes_ = false;
}

void HttpClient::Connect() {
  Close();
  // Kept in a local until the connect succeeds, so a failure leaves the client unconnected. host_
  // must be a numeric address, as make_address does no name lookup.
  auto connection = std::make_unique<Connection>();
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host_), port_);
  const error_code ec = connection->RunBounded(
      timeout_, [&](auto handler) { connection->stream.async_connect(endpoint, handler); });
  if (ec) throw std::runtime_error("connecting to the server: " + ec.message());
  connection_ = std::move(connection);
}

void HttpClient::WriteRaw(std::string_view bytes) {
  if (!connected()) Connect();
  const error_code ec = connection_->RunBounded(timeout_, [&](auto handler) {
    asio::async_write(connection_->stream, asio::buffer(bytes.data(), bytes.size()), handler);
  });
  if (ec) throw std::runtime_error("writing to the server: " + ec.message());
}

Response HttpClient::ReadResponse(bool head_request) {
  if (!connected()) throw std::runtime_error("reading a reply: not connected");
  beast_http::response_parser<beast_http::string_body> parser;
  // Lifts Beast's default body limit, which would turn a large reply into an error; headers may
  // take up to 1,048,576 bytes.
  parser.body_limit(boost::none);
  parser.header_limit(1 << 20);
  // A reply to HEAD can announce a Content-Length and send no body; without this the parser would
  // wait for it until the timeout.
  if (head_request) parser.skip(true);
  const error_code ec = connection_->RunBounded(timeout_, [&](auto handler) {
    beast_http::async_read(connection_->stream, connection_->buffer, parser, handler);
  });
  if (ec) throw std::runtime_error("reading a reply: " + ec.message());

  auto& message = parser.get();
  Response response;
  response.status = static_cast<int>(message.result_int());
  response.reason = std::string(message.reason());
  response.version = message.version();
  // Fields are added one by one, so repeated ones such as Set-Cookie are all kept.
  for (const auto& field : message) {
    response.headers.Add(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = std::move(message.body());
  // Remembered for the next Send, which then opens a new connection instead of writing to one the
  // server is about to close.
  server_closes_ = !message.keep_alive();
  return response;
}

bool HttpClient::WaitForClose(std::string* rest) {
  if (!connected()) return true;
  for (;;) {
    auto& buffer = connection_->buffer;
    std::size_t read = 0;
    const error_code ec = connection_->RunBounded(timeout_, [&](auto handler) {
      connection_->stream.async_read_some(buffer.prepare(4096),
                                          [&read, handler](error_code e, std::size_t n) mutable {
                                            // The count is stored before the wrapped handler runs,
                                            // because that handler accepts just the error code.
                                            read = n;
                                            handler(e);
                                          });
    });
    buffer.commit(read);
    // The first round also delivers bytes that an earlier ReadResponse left in the buffer.
    if (rest != nullptr) {
      rest->append(static_cast<const char*>(buffer.data().data()), buffer.size());
    }
    buffer.consume(buffer.size());
    if (ec == asio::error::eof || ec == asio::error::connection_reset) {
      Close();
      return true;
    }
    // A timeout ends here. The limit applies to each read, so a server that keeps sending extends
    // the total wait.
    if (ec) return false;
  }
}

Response HttpClient::Send(std::string_view method, std::string_view target,
                          const http::Headers& headers, std::string_view body) {
  // The order matters: ClosedByPeer uses connection_, which is known to exist only after
  // connected() is true.
  if (!connected() || server_closes_ || connection_->ClosedByPeer()) Connect();

  beast_http::request<beast_http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  // insert keeps repeated names as separate lines, where set would replace the earlier one.
  for (const auto& [name, value] : headers.fields()) request.insert(name, value);
  if (!headers.Has("Host"))
    request.set(beast_http::field::host, host_ + ":" + std::to_string(port_));
  // A length or transfer encoding given by the caller is left alone, so a test can choose its own
  // framing.
  if (NeedsContentLength(method, body) && !headers.Has("Content-Length") &&
      !headers.Has("Transfer-Encoding")) {
    request.set(beast_http::field::content_length, std::to_string(body.size()));
  }
  request.body() = std::string(body);

  const error_code ec = connection_->RunBounded(timeout_, [&](auto handler) {
    beast_http::async_write(connection_->stream, request, handler);
  });
  if (ec) throw std::runtime_error("writing a request: " + ec.message());
  // The method decides whether a body is expected, which the reply alone does not tell.
  return ReadResponse(method == "HEAD");
}

Response HttpClient::Get(std::string_view target, const http::Headers& headers) {
  return Send("GET", target, headers);
}

Response HttpClient::PostForm(std::string_view target, std::string_view form,
                              http::Headers headers) {
  if (!headers.Has("Content-Type")) {
    headers.Set("Content-Type", "application/x-www-form-urlencoded");
  }
  return Send("POST", target, headers, form);
}

}  // namespace tovarel::test
