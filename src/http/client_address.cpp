/*
 * Decides which address counts as the client when a request may have passed through proxies. A
 * comma-separated list is parsed into ranges of 16 bytes plus a prefix length, so IPv4 and IPv6
 * share one comparison. ClientAddress first strips the port from the connection's address, and
 * only when that address lies in a range does it look at the forwarded entries, nearest hop first.
 */
#include "http/client_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/text.hpp"

namespace tovarel {
namespace {

constexpr int kMappedPrefixBits = 96;  // ::ffff:0:0/96 holds the IPv4-mapped addresses

std::optional<int> ParsePrefixBits(std::string_view text, int max_bits) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int bits = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bits);
  // from_chars stops at the first character that is no digit, so the end check is what turns down
  // "8x".
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // from_chars accepts a minus sign, so "-1" gets this far.
  if (bits < 0 || bits > max_bits) return std::nullopt;
  return bits;
}

}  // namespace

std::optional<TrustedProxies::Bytes> TrustedProxies::ParseAddress(std::string_view text) {
  // inet_pton stops reading at a NUL, so text with one inside would otherwise pass on its first
  // part alone.
  if (text.empty() || text.size() > INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string terminated(text);
  Bytes bytes{};
  in_addr v4{};
  if (inet_pton(AF_INET, terminated.c_str(), &v4) == 1) {
    bytes[10] = 0xff;
    bytes[11] = 0xff;
    std::memcpy(bytes.data() + 12, &v4, sizeof v4);
    return bytes;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, terminated.c_str(), &v6) == 1) {
    std::memcpy(bytes.data(), &v6, sizeof v6);
    return bytes;
  }
  return std::nullopt;
}

std::optional<TrustedProxies::Range> TrustedProxies::ParseRange(std::string_view entry) {
  const auto slash = entry.find('/');
  const auto address_text = entry.substr(0, slash);
  const auto address = ParseAddress(address_text);
  if (!address) return std::nullopt;

  const bool is_v4 = address_text.find(':') == std::string_view::npos;
  const int max_bits = is_v4 ? 32 : 128;
  int bits = max_bits;
  if (slash != std::string_view::npos) {
    const auto parsed = ParsePrefixBits(entry.substr(slash + 1), max_bits);
    if (!parsed) return std::nullopt;
    bits = *parsed;
  }

  Range range;
  range.prefix_bits = is_v4 ? bits + kMappedPrefixBits : bits;
  for (int i = 0; i < 16; ++i) {
    const int bits_left = std::clamp(range.prefix_bits - i * 8, 0, 8);
    // The low byte of the shifted value has bits_left leading ones: 3 gives 0x1fe0, kept as 0xe0;
    // 0 gives 0x00 and 8 gives 0xff.
    const auto mask = static_cast<std::uint8_t>(0xff00 >> bits_left);
    range.network[i] = (*address)[i] & mask;
  }
  return range;
}

bool TrustedProxies::InRange(const Bytes& address, const Range& range) {
  for (int i = 0; i < 16; ++i) {
    const int bits_left = std::clamp(range.prefix_bits - i * 8, 0, 8);
    // The prefix is used up, so the remaining bytes are free; a prefix of 0 matches at once.
    if (bits_left == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xff00 >> bits_left);
    if ((address[i] & mask) != range.network[i]) return false;
  }
  return true;
}

Result<TrustedProxies> TrustedProxies::Parse(std::string_view list) {
  TrustedProxies proxies;
  for (const auto entry : CommaList(list)) {
    auto range = ParseRange(entry);
    if (!range) {
      return Error("TRUSTED_PROXIES: \"" + std::string(entry) +
                   "\" is not an IP address or CIDR range");
    }
    proxies.ranges_.push_back(*range);
  }
  return proxies;
}

bool TrustedProxies::Contains(std::string_view address) const {
  const auto bytes = ParseAddress(address);
  if (!bytes) return false;
  return std::any_of(ranges_.begin(), ranges_.end(),
                     [&](const Range& range) { return InRange(*bytes, range); });
}

std::string WithoutPort(std::string_view host_port) {
  if (host_port.starts_with('[')) {
    const auto close = host_port.find(']');
    // For "[::1]:80" close is 4, so the three characters from index 1 are taken.
    if (close != std::string_view::npos) return std::string(host_port.substr(1, close - 1));
  }
  const auto colon = host_port.find(':');
  // A second colon means a bare IPv6 address, whose last group must not be cut off as a port.
  if (colon != std::string_view::npos && host_port.find(':', colon + 1) == std::string_view::npos) {
    return std::string(host_port.substr(0, colon));
  }
  return std::string(host_port);
}

std::string ClientAddress(const http::Request& request, const TrustedProxies& proxies) {
  std::string peer = WithoutPort(request.remote_addr);
  if (!proxies.Contains(peer)) return peer;

  std::string forwarded;
  for (const auto& value : request.headers.Values("X-Forwarded-For")) {
    forwarded += value;
    // The comma keeps the last entry of one field apart from the first entry of the next.
    forwarded += ',';
  }
  const auto entries = CommaList(forwarded);
  if (entries.empty()) return peer;

  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::string hop = WithoutPort(*it);
    if (proxies.Contains(hop)) continue;
    // Whatever is not an IP address names no client: the connection is all we know.
    return TrustedProxies::IsAddress(hop) ? hop : peer;
  }
  // Reached only when each entry is in a range.
  return WithoutPort(entries.front());
}

}  // namespace tovarel
