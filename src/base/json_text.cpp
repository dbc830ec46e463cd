#include "base/json_text.hpp"

#include <charconv>
#include <cmath>

namespace tovarel {
namespace {

// The escape of a byte that cannot be copied as it is, or nullptr. Filled once: "\\u00XX" for
// the control characters without a short form and for the three characters special to HTML.
struct EscapeTable {
  char text[256][7] = {};

  constexpr EscapeTable() {
    constexpr char kHex[] = "0123456789abcdef";
    const auto set = [&](unsigned char byte, const char* escape) {
      int i = 0;
      for (; escape[i] != '\0'; ++i) text[byte][i] = escape[i];
      text[byte][i] = '\0';
    };
    const auto set_unicode = [&](unsigned char byte) {
      const char escape[7] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF], '\0'};
      set(byte, escape);
    };
    for (unsigned byte = 0; byte < 0x20; ++byte) set_unicode(static_cast<unsigned char>(byte));
    for (const char special : {'<', '>', '&'}) set_unicode(static_cast<unsigned char>(special));
    set('"', "\\\"");
    set('\\', "\\\\");
    set('\n', "\\n");
    set('\r', "\\r");
    set('\t', "\\t");
    set('\b', "\\b");
    set('\f', "\\f");
  }
};

constexpr EscapeTable kEscapes;

template <class Number>
void AppendChars(std::string& out, Number number) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, ec == std::errc() ? end : buffer);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // Runs of bytes that need no escape are copied at once.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* escape = kEscapes.text[static_cast<unsigned char>(text[i])];
    if (escape[0] == '\0') continue;
    out.append(text, run, i - run);
    out += escape;
    run = i + 1;
  }
  out.append(text, run);
  out += '"';
}

void AppendJsonNumber(std::string& out, double number) {
  if (std::isfinite(number)) {
    AppendChars(out, number);
  } else {
    out += "null";
  }
}

void AppendJsonNumber(std::string& out, std::int64_t number) { AppendChars(out, number); }

void AppendJsonNumber(std::string& out, std::uint64_t number) { AppendChars(out, number); }

}  // namespace tovarel
