#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "http/request.hpp"

namespace tovarel {

// The proxies allowed to tell us who the client is: the value of the setting TRUSTED_PROXIES when
// it is not set.
inline constexpr std::string_view kDefaultTrustedProxies = "127.0.0.1/8,::1";

// A set of addresses and CIDR ranges (IPv4 and IPv6) whose "X-Forwarded-For" header is believed.
// IPv4 addresses and IPv4-mapped IPv6 addresses ("::ffff:a.b.c.d") are the same address here.
class TrustedProxies {
 public:
  // Comma-separated addresses or ranges ("10.0.0.0/8, ::1, fd00::/8"); blanks around entries and
  // empty entries are ignored, so an empty text trusts nobody. A malformed entry is an error that
  // names it.
  static Result<TrustedProxies> Parse(std::string_view list);

  // True when address (no port, no brackets) is a valid IP address inside one of the ranges.
  bool Contains(std::string_view address) const;
  // True when text (no port, no brackets) is an IPv4 or IPv6 address.
  static bool IsAddress(std::string_view text) { return ParseAddress(text).has_value(); }
  bool empty() const { return ranges_.empty(); }

 private:
  using Bytes = std::array<std::uint8_t, 16>;
  struct Range {
    Bytes network{};  // IPv4 kept in its IPv4-mapped IPv6 form
    int prefix_bits = 128;
  };

  static std::optional<Bytes> ParseAddress(std::string_view text);
  static std::optional<Range> ParseRange(std::string_view entry);
  static bool InRange(const Bytes& address, const Range& range);

  std::vector<Range> ranges_;
};

// Removes a port from host text: "[v6]:port" and "[v6]" give v6; text with exactly one ":" gives
// what stands before it; anything else (a bare IPv6 address, a host without port) stays whole.
std::string WithoutPort(std::string_view host_port);

// The address of the client behind the request: the connection's address, unless the connection
// comes from a trusted proxy; then the nearest "X-Forwarded-For" entry (all such fields joined)
// that is not itself a trusted proxy, read from the right, or the leftmost entry when every entry
// is trusted. Ports are removed by WithoutPort. When the entry so found is not an IP address, the
// connection's address is used after all.
std::string ClientAddress(const http::Request& request, const TrustedProxies& proxies);

}  // namespace tovarel
