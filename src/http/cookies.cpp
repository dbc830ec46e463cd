/*
 * Writes cookies into replies and reads them back from requests under one set of character rules.
 * On the way out an unusable name cancels the whole cookie, while values and paths are stripped of
 * unsuitable bytes and a bad domain is left out. On the way in, each "Cookie" line is cut at
 * semicolons, and the first pair with the wanted name and an acceptable value wins.
 */
#include "http/cookies.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace tovarel::http {
namespace {

// RFC 7230 token characters: what a cookie name may hold.
bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
  return kSeparators.find(static_cast<char>(c)) == std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

// RFC 6265 cookie-octet, plus space and comma, which browsers accept inside a quoted value.
bool IsValueByte(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
}

// Drops every byte that could end the value or start an attribute; quotes a value that holds a
// space or a comma so that it reads back whole.
std::string SanitizeValue(std::string_view value) {
  std::string clean;
  clean.reserve(value.size() + 2);
  for (const char c : value) {
    if (IsValueByte(static_cast<unsigned char>(c))) clean.push_back(c);
  }
  // Quotes were dropped from the value above, so the only ones left are this outer pair, which
  // ReadCookie takes off again: a b is sent as "a b".
  if (clean.find_first_of(" ,") != std::string::npos) clean = '"' + clean + '"';
  return clean;
}

std::string SanitizePath(std::string_view path) {
  std::string clean;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // A semicolon would end the path and let the rest be read as further attributes.
    if (byte >= 0x20 && byte < 0x7f && c != ';') clean.push_back(c);
  }
  return clean;
}

bool IsDomain(std::string_view domain) {
  // An empty domain fails too, which is how FormatSetCookie leaves the attribute out.
  if (domain.empty() || domain.size() > 255) return false;
  return std::all_of(domain.begin(), domain.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
  });
}

}  // namespace

std::string FormatSetCookie(const Cookie& cookie) {
  // Dropping bytes from a name would set a different cookie, so the result is empty and SetCookie
  // then adds no header.
  if (!IsToken(cookie.name)) return {};
  std::string header = cookie.name + "=" + SanitizeValue(cookie.value);
  if (const std::string path = SanitizePath(cookie.path); !path.empty()) {
    header += "; Path=" + path;
  }
  if (IsDomain(cookie.domain)) header += "; Domain=" + cookie.domain;
  // Negative ages are written as 0, which tells the browser to expire the cookie at once.
  if (cookie.max_age) header += "; Max-Age=" + std::to_string(std::max(0, *cookie.max_age));
  if (cookie.http_only) header += "; HttpOnly";
  if (cookie.secure) header += "; Secure";
  switch (cookie.same_site) {
    case SameSite::kLax:
      header += "; SameSite=Lax";
      break;
    case SameSite::kStrict:
      header += "; SameSite=Strict";
      break;
    case SameSite::kNone:
      header += "; SameSite=None";
      break;
    case SameSite::kUnset:
      break;
  }
  return header;
}

void SetCookie(ResponseWriter& w, const Cookie& cookie) {
  std::string header = FormatSetCookie(cookie);
  // Add rather than Set, since each cookie needs a header field of its own.
  if (!header.empty()) w.Header().Add("Set-Cookie", std::move(header));
}

std::optional<std::string> ReadCookie(const Request& request, std::string_view name) {
  for (const std::string& line : request.headers.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      const auto end = rest.find(';');
      const std::string_view pair = TrimBlanks(rest.substr(0, end));
      // Moves on before any of the checks below, so that their continue statements cannot loop on
      // the same pair.
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);

      // Only the first "=" splits, so "a=b=c" gives the value "b=c".
      const auto equals = pair.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view key = TrimBlanks(pair.substr(0, equals));
      std::string_view value = TrimBlanks(pair.substr(equals + 1));
      // Cookie names compare with letter case, unlike header names.
      if (!IsToken(key) || key != name) continue;
      // The length check keeps a lone quote from counting as both ends; it then fails the byte
      // check below.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (!std::all_of(value.begin(), value.end(),
                       [](char c) { return IsValueByte(static_cast<unsigned char>(c)); })) {
        // A later pair of the same name may still be acceptable, so the search goes on.
        continue;
      }
      return std::string(value);
    }
  }
  return std::nullopt;
}

}  // namespace tovarel::http
