#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.hpp"

namespace tovarel::test {

// One reply as read from the wire.
struct Response {
  int status = 0;
  std::string reason;
  unsigned version = 11;  // 11 = HTTP/1.1
  http::Headers headers;  // every field, in order; names compare without regard to case
  std::string body;

  // Every "Set-Cookie" value, whole ("name=value; Path=/; HttpOnly").
  std::vector<std::string> SetCookies() const;
  // The whole "Set-Cookie" value of the cookie called name, if the reply sets it.
  std::optional<std::string> SetCookieLine(std::string_view name) const;
  // The value the reply gives the cookie called name, if it sets it.
  std::optional<std::string> Cookie(std::string_view name) const;
};

// A small blocking HTTP/1.1 client over one real TCP connection, for tests. The connection is
// opened on first use and kept between requests (keep-alive); it is opened again after the server
// closed it. Every wait is bounded by timeout, so a test fails instead of hanging; failures are
// thrown as std::runtime_error.
class HttpClient {
 public:
  explicit HttpClient(unsigned short port, std::string host = "127.0.0.1");
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and reads its reply. Adds "Host" and, for a body or a POST, PUT or PATCH,
  // "Content-Length", unless the headers carry them.
  Response Send(std::string_view method, std::string_view target, const http::Headers& headers = {},
                std::string_view body = {});
  Response Get(std::string_view target, const http::Headers& headers = {});
  // A POST of an url-encoded form body.
  Response PostForm(std::string_view target, std::string_view form, http::Headers headers = {});

  // Raw access, for malformed and pipelined requests.
  void Connect();                         // (re)opens the connection
  void WriteRaw(std::string_view bytes);  // opens the connection when needed
  // Reads one reply; for a reply to HEAD, pass head_request so that no body is awaited.
  Response ReadResponse(bool head_request = false);
  // Reads until the server closes the connection; true when it did (end of stream or reset)
  // within the timeout. Bytes read meanwhile go to *rest when given.
  bool WaitForClose(std::string* rest = nullptr);
  bool connected() const;
  void Close();

  void set_timeout(std::chrono::seconds timeout) { timeout_ = timeout; }

 private:
  struct Connection;
  std::string host_;
  unsigned short port_;
  std::chrono::seconds timeout_{30};
  std::unique_ptr<Connection> connection_;
  bool server_closes_ = false;  // the last reply announced the end of the connection
};

}  // namespace tovarel::test
