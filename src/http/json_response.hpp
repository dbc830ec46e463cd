#pragma once

#include <algorithm>
#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "http/response_writer.hpp"

namespace tovarel::http {

// Compact JSON text of value. Inside strings "<", ">" and "&" are written as \u003c, \u003e and
// \u0026, so that the text is safe to embed in HTML. Numbers take their shortest plain form
// (12.5, 100); a double that is not finite is written as null.
std::string EncodeJson(const boost::json::value& value);

// One JSON reply: "Content-Type: application/json" with the headers of DenyFramingAndSniffing,
// the status, then EncodeJson(value) and a line feed.
void JsonResponse(ResponseWriter& w, int status, const boost::json::value& value);

// The same reply around JSON text already written.
void JsonTextResponse(ResponseWriter& w, int status, std::string_view json);

// A JSON object holding the entries of a key-value table with the keys in ascending byte order,
// whatever order the table keeps (std::map, std::unordered_map, ...).
template <class Map>
boost::json::object SortedJsonObject(const Map& map) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
    return std::string_view(a->first) < std::string_view(b->first);
  });
  boost::json::object object;
  object.reserve(entries.size());
  for (const auto* entry : entries) {
    object.emplace(std::string_view(entry->first), boost::json::value_from(entry->second));
  }
  return object;
}

}  // namespace tovarel::http
