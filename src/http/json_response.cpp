/*
 * Turns a JSON value into text and sends it as a reply. One recursive function walks the value and
 * appends to a single string, leaving numbers and strings to the shared JSON text helpers. The
 * reply functions meet in JsonTextResponse, so a value and ready-made text get the same headers
 * and ending.
 */
#include "http/json_response.hpp"

#include "base/json_text.hpp"
#include "http/framing_headers.hpp"

namespace tovarel::http {
namespace {

// Recursion goes one call deeper for each nested array or object. Members come out in the object's
// own iteration order, with no sorting here.
void AppendValue(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      AppendJsonNumber(out, value.get_int64());
      break;
    case boost::json::kind::uint64:
      AppendJsonNumber(out, value.get_uint64());
      break;
    case boost::json::kind::double_:
      AppendJsonNumber(out, value.get_double());
      break;
    case boost::json::kind::string:
      AppendJsonString(out, value.get_string());
      break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const boost::json::value& element : value.get_array()) {
        // The comma goes before each element but the first, so [1,2] gets one comma and an empty
        // array stays "[]".
        if (!first) out += ',';
        first = false;
        AppendValue(out, element);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const boost::json::key_value_pair& member : value.get_object()) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, member.key());
        out += ':';
        AppendValue(out, member.value());
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string EncodeJson(const boost::json::value& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

void JsonResponse(ResponseWriter& w, int status, const boost::json::value& value) {
  JsonTextResponse(w, status, EncodeJson(value));
}

void JsonTextResponse(ResponseWriter& w, int status, std::string_view json) {
  // Headers must be set before WriteHeader, which copies them; later changes would not be sent.
  w.Header().Set("Content-Type", "application/json");
  DenyFramingAndSniffing(w.Header());
  w.WriteHeader(status);
  w.Write(json);
  w.Write("\n");
}

}  // namespace tovarel::http
