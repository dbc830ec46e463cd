#pragma once

#include <boost/json.hpp>
#include <optional>
#include <string>

namespace tovarel {

// The JSON envelope of the pay history endpoints: {"success":…,"message":…,"data":…}, where
// "data" is left out when there is none.
struct ApiResponse {
  bool Success = false;
  std::string Message;
  std::optional<boost::json::value> Data;
};

inline void tag_invoke(boost::json::value_from_tag, boost::json::value& json,
                       const ApiResponse& response) {
  boost::json::object object;
  object["success"] = response.Success;
  object["message"] = response.Message;
  if (response.Data) object["data"] = *response.Data;
  json = std::move(object);
}

}  // namespace tovarel
