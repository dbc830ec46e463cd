#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovarel::http {

// A listen address split into its parts. The host is not resolved here.
struct ListenAddress {
  std::string host;        // empty = every interface
  bool bracketed = false;  // written as "[host]": an IPv6 literal
  unsigned short port = 0;
};

// Parses "host:port", ":port" or "[v6]:port"; the port is decimal, 0 to 65535. nullopt when
// malformed (no port, a name with a colon outside brackets, stray characters).
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

}  // namespace tovarel::http
