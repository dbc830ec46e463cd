/*
 * Splits the text into host and port. A host holding colons must be in brackets, because a plain
 * one is split at its last colon and may then hold no other.
 */
#include "http/server/listen_address.hpp"

#include <algorithm>
#include <cctype>

namespace tovarel::http {
namespace {

std::optional<unsigned short> ParsePort(std::string_view text) {
  // Five digits at most keep value under 100000, so it cannot overflow before the range check.
  // Leading zeros count towards the five.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

bool IsHostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress address;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    // In "[v6]:80" close is 3: the host is the 2 characters from 1, and the port starts at 5.
    address.host = std::string(text.substr(1, close - 1));
    address.bracketed = true;
    if (address.host.empty()) return std::nullopt;
    port_text = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    // "a:b:80" leaves the host "a:b", refused for its colon; an empty host passes.
    if (!std::all_of(host.begin(), host.end(), IsHostCharacter)) return std::nullopt;
    address.host = std::string(host);
    port_text = text.substr(colon + 1);
  }
  const auto port = ParsePort(port_text);
  if (!port) return std::nullopt;
  address.port = *port;
  return address;
}

}  // namespace tovarel::http
