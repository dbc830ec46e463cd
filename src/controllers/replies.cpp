/*
 * Builds the small JSON replies whose "code" tells success from failure, and reads single query
 * parameters.
 */
#include "controllers/replies.hpp"

#include <boost/json/array.hpp>

#include "http/form.hpp"

namespace tovarel {

// With no messages, "errors" is still present, as an empty array.
boost::json::object FailList(const std::vector<std::string>& messages) {
  boost::json::array errors;
  for (const std::string& message : messages) errors.emplace_back(message);
  boost::json::object reply;
  reply["code"] = "fail";
  reply["errors"] = std::move(errors);
  return reply;
}

boost::json::object FailText(std::string_view message) {
  boost::json::object reply;
  reply["code"] = "fail";
  reply["errors"] = message;
  return reply;
}

boost::json::object Success(std::string_view message) {
  boost::json::object reply;
  reply["code"] = "success";
  if (!message.empty()) reply["message"] = message;
  return reply;
}

// Parses the whole query string on each call. A string that does not parse is not reported: the
// caller sees the same empty text as for "id=".
std::string QueryValue(const http::Request& r, std::string_view name) {
  auto query = http::ParseUrlEncoded(r.raw_query);
  return query ? query->Get(name) : std::string();
}

}  // namespace tovarel
