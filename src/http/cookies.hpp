#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace tovarel::http {

enum class SameSite { kUnset, kLax, kStrict, kNone };

// A cookie to set on a reply. Absent attributes are not written.
struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  std::optional<int> max_age;
  bool http_only = false;
  bool secure = false;
  SameSite same_site = SameSite::kUnset;
};

// The "Set-Cookie" header value for the cookie.
std::string FormatSetCookie(const Cookie& cookie);

// Adds a "Set-Cookie" header to the reply.
void SetCookie(ResponseWriter& w, const Cookie& cookie);

// The value of the first cookie of that name in the request's "Cookie" headers, if any.
std::optional<std::string> ReadCookie(const Request& request, std::string_view name);

}  // namespace tovarel::http
