/*
 * Decides whether a request may pass, by bearer token when one is set and otherwise by a direct
 * loopback connection. TokenOrLoopbackAllows picks exactly one check, so a loopback caller needs
 * the token too once it is set.
 */
#include "web/caller_access.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <string>

#include "http/client_address.hpp"
#include "http/headers.hpp"

namespace tovarel {
namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest Sha256(std::string_view text) {
  Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

}  // namespace

bool HasBearerToken(const http::Request& r, std::string_view token) {
  if (token.empty()) return false;
  constexpr std::string_view kScheme = "Bearer ";
  const std::string header = r.headers.GetOr("Authorization");
  // At least one character must follow the seven of "Bearer ". The scheme's case does not matter,
  // while the token must match exactly.
  if (header.size() <= kScheme.size() || !http::EqualsIgnoreCase(header.substr(0, 7), kScheme)) {
    return false;
  }
  // Digests of equal length: the comparison's time tells nothing of the token, not even its size.
  const Digest sent = Sha256(std::string_view(header).substr(kScheme.size()));
  const Digest expected = Sha256(token);
  return CRYPTO_memcmp(sent.data(), expected.data(), sent.size()) == 0;
}

bool DirectlyFromLoopback(const http::Request& r) {
  // Parsed once, on the first call, and then shared by later requests.
  static const TrustedProxies loopback = TrustedProxies::Parse("127.0.0.0/8,::1").value();
  for (const std::string_view forwarding : {"X-Forwarded-For", "Forwarded", "X-Real-IP"}) {
    // Such a header suggests a proxy passed the request on, so a loopback peer need not be the
    // client; its presence alone refuses.
    if (r.headers.Has(forwarding)) return false;
  }
  return loopback.Contains(WithoutPort(r.remote_addr));
}

bool TokenOrLoopbackAllows(const http::Request& r, std::string_view token) {
  return token.empty() ? DirectlyFromLoopback(r) : HasBearerToken(r, token);
}

}  // namespace tovarel
