#include "http/server/message_conversion.hpp"

#include <algorithm>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <cctype>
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

// Line breaks and NUL in a value would split the reply: they become spaces.
std::string CleanFieldValue(std::string_view value) {
  std::string clean(value);
  std::replace_if(
      clean.begin(), clean.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
  return clean;
}

bool IsManagedField(std::string_view name) {
  return EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding") ||
         EqualsIgnoreCase(name, "Connection");
}

std::string GuessContentType(std::string_view body) {
  const auto first = body.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && body[first] == '<') return "text/html; charset=utf-8";
  return "text/plain; charset=utf-8";
}

// The handler's own Content-Length when it is a plain decimal number.
std::optional<std::string> DeclaredContentLength(const Headers& headers) {
  auto value = headers.Get("Content-Length");
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  if (!std::all_of(value->begin(), value->end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return value;
}

// The date of every reply, formatted once a second on each thread.
const std::string& DateOf(std::chrono::system_clock::time_point now) {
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

std::string FormatRemoteAddress(const boost::asio::ip::tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  const std::string port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

std::optional<Request> ToRequest(WireRequest& wire, std::string remote_addr) {
  const std::string target(wire.target());
  const auto origin_form = OriginFormOf(target);
  if (!origin_form) return std::nullopt;

  Request request = MakeRequest(std::string(wire.method_string()), *origin_form);
  if (!PercentDecode(request.raw_path, false)) return std::nullopt;
  request.target = target;
  for (const auto& field : wire) {
    request.headers.Add(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(wire.body());
  request.remote_addr = std::move(remote_addr);
  return request;
}

bool AsksToClose(const ResponseWriter& writer) {
  const auto values = writer.headers().Values("Connection");
  return std::any_of(values.begin(), values.end(),
                     [](const std::string& value) { return CommaListHas(value, "close"); });
}

WireResponse ToWireResponse(ResponseWriter writer, ReplyShape shape,
                            std::chrono::system_clock::time_point now) {
  const int status = writer.status();
  if (status < 200 || status > 999) {
    Log("http: handler sent the invalid status", status);
    ResponseWriter failed;
    PlainError(failed, "Internal Server Error", 500);
    return ToWireResponse(std::move(failed), shape, now);
  }

  WireResponse response;
  response.version(shape.version);
  response.result(static_cast<unsigned>(status));
  if (beast_http::int_to_status(static_cast<unsigned>(status)) == beast_http::status::unknown) {
    response.reason("status code " + std::to_string(status));
  }

  const Headers& headers = writer.headers();
  for (const auto& [name, value] : headers.fields()) {
    if (!IsValidFieldName(name) || IsManagedField(name)) continue;
    response.insert(name, CleanFieldValue(value));
  }

  const std::string& body = writer.body();
  const bool bodiless_status = status == 204 || status == 304;
  if (!body.empty() && !bodiless_status && !headers.Has("Content-Type")) {
    response.set(beast_http::field::content_type, GuessContentType(body));
  }
  if (!headers.Has("Date")) response.set(beast_http::field::date, DateOf(now));

  if (status == 304) {
    if (auto declared = DeclaredContentLength(headers)) {
      response.set(beast_http::field::content_length, *declared);
    }
  } else if (status != 204) {
    auto length = std::to_string(body.size());
    if (shape.head && body.empty()) length = DeclaredContentLength(headers).value_or("0");
    response.set(beast_http::field::content_length, length);
  }
  if (!shape.head && !bodiless_status) response.body() = writer.TakeBody();
  response.keep_alive(shape.keep_alive);
  return response;
}

}  // namespace tovarel::http
