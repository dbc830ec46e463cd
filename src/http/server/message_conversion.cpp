/*
 * Converts between the wire form of HTTP messages and the Request and ResponseWriter that handlers
 * see. On the way in, the target is reduced to a path and query, and the body is moved rather than
 * copied. On the way out, the head is built as one string: status line, the handler's fields, then
 * the fields that describe the body and the connection. Those last ones are worked out here, so
 * the framing does not depend on what the handler wrote.
 */
#include "http/server/message_conversion.hpp"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cctype>
#include <cstddef>
#include <string_view>
#include <utility>

#include "base/logger.hpp"
#include "base/text.hpp"
#include "http/headers.hpp"
#include "http/http_date.hpp"
#include "http/percent_decode.hpp"
#include "http/plain_error.hpp"

namespace tovarel::http {
namespace {

namespace beast_http = boost::beast::http;

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// The origin-form part ("/path?query") of an absolute-form target ("http://host/path?query").
std::optional<std::string> OriginFormOf(std::string_view target) {
  if (!target.empty() && target.front() == '/') return std::string(target);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!StartsWithIgnoreCase(target, scheme)) continue;
    const std::string_view rest = target.substr(scheme.size());
    const auto path_at = rest.find_first_of("/?");
    if (path_at == std::string_view::npos) return std::string("/");
    if (rest[path_at] == '?') return "/" + std::string(rest.substr(path_at));
    return std::string(rest.substr(path_at));
  }
  // Other forms, such as "*" or "host:443", hold no path to route by.
  return std::nullopt;
}

// RFC 9110 token characters, the only ones a field name may hold.
bool IsTokenCharacter(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsValidFieldName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), IsTokenCharacter);
}

// "Name: value" and its line end. Line breaks and NUL in a value would split the reply: they
// become spaces.
void AppendField(std::string& head, std::string_view name, std::string_view value) {
  head.append(name).append(": ");
  const std::size_t value_at = head.size();
  head.append(value);
  // Starts at value_at so that only the value is changed; the name must have been checked before.
  std::replace_if(
      head.begin() + static_cast<std::ptrdiff_t>(value_at), head.end(),
      [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
  head.append("\r\n");
}

// "HTTP/1.1 404 Not Found", with a reason made up for a status the protocol names none for.
void AppendStatusLine(std::string& head, unsigned version, int status) {
  head.append("HTTP/");
  // The version is ten times the major number plus the minor: 11 gives "1.1" and 10 gives "1.0".
  head.push_back(static_cast<char>('0' + version / 10 % 10));
  head.push_back('.');
  head.push_back(static_cast<char>('0' + version % 10));
  head.push_back(' ');
  head.append(std::to_string(status));
  head.push_back(' ');
  const auto known = beast_http::int_to_status(static_cast<unsigned>(status));
  if (known == beast_http::status::unknown) {
    head.append("status code ").append(std::to_string(status));
  } else {
    head.append(beast_http::obsolete_reason(known));
  }
  head.append("\r\n");
}

// Fields that ToWireReply decides itself. A handler's own copies are left out, or the head could
// carry two lengths or contradict how the connection is really handled.
bool IsManagedField(std::string_view name) {
  return EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding") ||
         EqualsIgnoreCase(name, "Connection");
}

// Judges by the first character that is not white space: "\n <p>" is HTML, "{}" is plain text. A
// body of white space alone is plain text too.
std::string GuessContentType(std::string_view body) {
  const auto first = body.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && body[first] == '<') return "text/html; charset=utf-8";
  return "text/plain; charset=utf-8";
}

// The handler's own Content-Length when it is a plain decimal number.
std::optional<std::string> DeclaredContentLength(const Headers& headers) {
  auto value = headers.Get("Content-Length");
  // A number of 19 digits still fits in 64 unsigned bits; longer ones count as not declared.
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  if (!std::all_of(value->begin(), value->end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return value;
}

// The date of every reply, formatted once a second on each thread.
const std::string& DateOf(std::chrono::system_clock::time_point now) {
  // Each thread has its own copy, so no lock is needed. The returned reference is overwritten by a
  // later call on the same thread once the second changes.
  thread_local HttpTime formatted_at{};
  thread_local std::string text;
  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  if (text.empty() || second != formatted_at) {
    text = FormatHttpDate(second);
    formatted_at = second;
  }
  return text;
}

}  // namespace

// An IPv4 client reaching an IPv6 socket shows up as a mapped address; unwrapping it gives the
// client the same text on either kind of socket. Brackets keep the colons of an IPv6 address apart
// from the port.
std::string FormatRemoteAddress(const boost::asio::ip::tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  const std::string port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

// Takes the body out of wire, but only after the target has been accepted: on nullopt wire still
// holds it.
std::optional<Request> ToRequest(WireRequest& wire, std::string remote_addr) {
  const std::string target(wire.target());
  const auto origin_form = OriginFormOf(target);
  if (!origin_form) return std::nullopt;

  Request request = MakeRequest(std::string(wire.method_string()), *origin_form);
  if (!PercentDecode(request.raw_path, false)) return std::nullopt;
  // Keeps the target as it was received, while the request's path was made from the origin form.
  request.target = target;
  for (const auto& field : wire) {
    request.headers.Add(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(wire.body());
  request.remote_addr = std::move(remote_addr);
  return request;
}

// Looks through all the Connection values, as "close" may share a list with other options. Ask
// before the writer is moved into ToWireReply, which does not send the handler's Connection field.
bool AsksToClose(const ResponseWriter& writer) {
  const auto values = writer.headers().Values("Connection");
  return std::any_of(values.begin(), values.end(),
                     [](const std::string& value) { return CommaListHas(value, "close"); });
}

WireReply ToWireReply(ResponseWriter writer, ReplyShape shape,
                      std::chrono::system_clock::time_point now) {
  const int status = writer.status();
  // A status below 200 is interim, so the client would go on waiting for a final reply; one above
  // 999 does not fit the three digits of a status line.
  if (status < 200 || status > 999) {
    Log("http: handler sent the invalid status", status);
    ResponseWriter failed;
    PlainError(failed, "Internal Server Error", 500);
    // The replacement's 500 is within the range, so this goes one level deep.
    return ToWireReply(std::move(failed), shape, now);
  }

  WireReply reply;
  reply.status = status;
  std::string& head = reply.head;
  head.reserve(256);
  AppendStatusLine(head, shape.version, status);

  const Headers& headers = writer.headers();
  for (const auto& [name, value] : headers.fields()) {
    // A field with an invalid name is dropped alone; the rest of the reply still goes out.
    if (!IsValidFieldName(name) || IsManagedField(name)) continue;
    AppendField(head, name, value);
  }

  const std::string& body = writer.body();
  const bool bodiless_status = status == 204 || status == 304;
  // This also applies to a HEAD request, whose reply describes the body although it is not sent.
  if (!body.empty() && !bodiless_status && !headers.Has("Content-Type")) {
    AppendField(head, "Content-Type", GuessContentType(body));
  }
  if (!headers.Has("Date")) AppendField(head, "Date", DateOf(now));

  // A 304 has no body of its own, and its length would describe the full reply. It is sent only
  // when the handler declared one, since a computed 0 would mislead.
  if (status == 304) {
    if (auto declared = DeclaredContentLength(headers)) {
      AppendField(head, "Content-Length", *declared);
    }
  } else if (status != 204) {
    // For HEAD a handler may skip the body and declare its size: "5120" with an empty body is sent
    // as 5120, and nothing declared as 0. In the other cases the real size is used, so the length
    // matches the bytes written.
    const std::string length = shape.head && body.empty()
                                   ? DeclaredContentLength(headers).value_or("0")
                                   : std::to_string(body.size());
    AppendField(head, "Content-Length", length);
  }
  // HTTP/1.1 keeps a connection open unless told; HTTP/1.0 closes it unless told.
  if (shape.version >= 11 && !shape.keep_alive) AppendField(head, "Connection", "close");
  if (shape.version < 11 && shape.keep_alive) AppendField(head, "Connection", "keep-alive");
  head += "\r\n";
  // The body is moved out last, because its type and length were read through the reference above.
  if (!shape.head && !bodiless_status) reply.body = writer.TakeBody();
  return reply;
}

}  // namespace tovarel::http
