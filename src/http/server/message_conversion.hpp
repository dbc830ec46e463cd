#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "http/server/request_body.hpp"

namespace tovarel::http {

using WireRequest = boost::beast::http::request<RequestBody>;

// "ip:port", IPv6 as "[ip]:port"; an IPv4 peer reaching an IPv6 socket shows as plain IPv4.
std::string FormatRemoteAddress(const boost::asio::ip::tcp::endpoint& endpoint);

// The handler's view of a parsed request, taking the body out of wire; nullopt when its target
// is not a path the server can serve (not origin or absolute form, or a malformed escape).
std::optional<Request> ToRequest(WireRequest& wire, std::string remote_addr);

// What is written for a handler's reply. Adds Date and Content-Length, guesses a Content-Type
// for a body that has none, sends no body for HEAD, 204 and 304, and sets the Connection header
// from keep_alive. A status the protocol cannot carry becomes a 500.
struct ReplyShape {
  unsigned version = 11;
  bool head = false;
  bool keep_alive = true;
};
// A reply as it goes out: its status line and fields up to the blank line, then its body.
struct WireReply {
  int status = 0;
  std::string head;
  std::string body;
};
WireReply ToWireReply(ResponseWriter writer, ReplyShape shape,
                      std::chrono::system_clock::time_point now);

// True when the handler's headers ask to close the connection after the reply.
bool AsksToClose(const ResponseWriter& writer);

}  // namespace tovarel::http
