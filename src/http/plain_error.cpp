/*
 * Builds short replies on a ResponseWriter, setting headers before the status because WriteHeader
 * fixes them.
 */
#include "http/plain_error.hpp"

#include <string>

namespace tovarel::http {

void PlainError(ResponseWriter& w, std::string_view message, int status) {
  // A length set earlier for another body would not match this message.
  w.Header().Del("Content-Length");
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(message);
  w.Write("\n");
}

void MethodNotAllowed(ResponseWriter& w, std::string_view allow, std::string_view message) {
  w.Header().Set("Allow", std::string(allow));
  PlainError(w, message, 405);
}

void Redirect(ResponseWriter& w, std::string_view location, int status) {
  // The location is used as given, so callers must escape it first.
  w.Header().Set("Location", std::string(location));
  w.WriteHeader(status);
}

}  // namespace tovarel::http
