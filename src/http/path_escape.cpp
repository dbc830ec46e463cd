/*
 * Percent-encodes text byte by byte through one template, which takes the set of bytes to keep as
 * a predicate. The path version keeps "/" and other punctuation; the segment version escapes them.
 */
#include "http/path_escape.hpp"

namespace tovarel::http {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool IsPathChar(unsigned char c) {
  if (IsUnreserved(c)) return true;
  switch (c) {
    case '/':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

// Input is taken as decoded: a "%" is escaped again, so "%20" becomes "%2520".
template <class KeepAsIs>
std::string Escape(std::string_view text, KeepAsIs keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15: byte 0xE9 yields "E" and "9",
    // written as %E9.
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string EscapePath(std::string_view path) { return Escape(path, IsPathChar); }

std::string EscapePathSegment(std::string_view segment) { return Escape(segment, IsUnreserved); }

}  // namespace tovarel::http
