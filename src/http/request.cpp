/*
 * Builds requests from a method and target, and tells reading methods apart by exact,
 * case-sensitive comparison.
 */
#include "http/request.hpp"

#include "http/percent_decode.hpp"

namespace tovarel::http {

bool IsGetOrHead(const Request& request) {
  return request.method == "GET" || request.method == "HEAD";
}

Request MakeRequest(std::string method, std::string target) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  const auto query_at = request.target.find('?');
  // Splitting comes before decoding, so an encoded "%3F" stays in the path. Without a "?", substr
  // takes the whole target.
  request.raw_path = request.target.substr(0, query_at);
  if (query_at != std::string::npos) request.raw_query = request.target.substr(query_at + 1);
  auto decoded = PercentDecode(request.raw_path, false);
  // A malformed escape leaves the path as sent.
  request.path = decoded ? *decoded : request.raw_path;
  return request;
}

}  // namespace tovarel::http
