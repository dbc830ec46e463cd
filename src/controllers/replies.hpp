#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"

namespace tovarel {

// {"code": "fail", "errors": [messages...]}.
boost::json::object FailList(const std::vector<std::string>& messages);
// {"code": "fail", "errors": message}: one text, not a list.
boost::json::object FailText(std::string_view message);
// {"code": "success"} and, when message is not empty, "message".
boost::json::object Success(std::string_view message = {});

// The first value of a query parameter; empty when the query string does not parse.
std::string QueryValue(const http::Request& r, std::string_view name);

}  // namespace tovarel
