#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "http/headers.hpp"

namespace tovarel::http {

// Collects a handler's answer; the server writes it out once the handler returns.
// As in most HTTP APIs: headers may change until the status is sent; the first Write sends 200
// when no status was sent; later WriteHeader calls are ignored.
class ResponseWriter {
 public:
  Headers& Header() { return headers_; }
  void WriteHeader(int status);
  void Write(std::string_view bytes);
  // Write, taking the string over rather than copying it when nothing was written before.
  void WriteOwned(std::string bytes);

  int status() const { return status_; }  // 200 until WriteHeader says otherwise
  bool header_written() const { return header_written_; }
  // The headers as sent with the status (or as they stand, when no status was sent yet).
  const Headers& headers() const { return header_written_ ? sent_headers_ : headers_; }
  const std::string& body() const { return body_; }
  std::string TakeBody() { return std::move(body_); }

 private:
  Headers headers_;
  Headers sent_headers_;
  std::string body_;
  int status_ = 200;
  bool header_written_ = false;
};

}  // namespace tovarel::http
