#include "http/json_response.hpp"

#include <charconv>
#include <cmath>

#include "http/framing_headers.hpp"

namespace tovarel::http {
namespace {

void AppendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '<':
      case '>':
      case '&':
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

template <class Number>
void AppendNumber(std::string& out, Number number) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, ec == std::errc() ? end : buffer);
}

void AppendValue(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      AppendNumber(out, value.get_int64());
      break;
    case boost::json::kind::uint64:
      AppendNumber(out, value.get_uint64());
      break;
    case boost::json::kind::double_:
      // Shortest text that reads back as the same number: 12.5, 100, 1e+21. JSON has no
      // infinities or NaN.
      if (std::isfinite(value.get_double())) {
        AppendNumber(out, value.get_double());
      } else {
        out += "null";
      }
      break;
    case boost::json::kind::string:
      AppendString(out, value.get_string());
      break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const boost::json::value& element : value.get_array()) {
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
        AppendString(out, member.key());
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
  w.Header().Set("Content-Type", "application/json");
  DenyFramingAndSniffing(w.Header());
  w.WriteHeader(status);
  w.Write(EncodeJson(value));
  w.Write("\n");
}

}  // namespace tovarel::http
