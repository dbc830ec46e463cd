#include "notifications/notify_endpoints.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <utility>

#include "http/client_address.hpp"
#include "http/plain_error.hpp"
#include "web/current_session.hpp"

namespace tovarel {
namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest Sha256(std::string_view text) {
  Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

// A caller on this machine that speaks for itself: a front server on loopback forwarding a
// request from elsewhere says so in one of these headers.
bool DirectlyFromLoopback(const http::Request& r) {
  static const TrustedProxies loopback = TrustedProxies::Parse("127.0.0.0/8,::1").value();
  for (const std::string_view forwarding : {"X-Forwarded-For", "Forwarded", "X-Real-IP"}) {
    if (r.headers.Has(forwarding)) return false;
  }
  return loopback.Contains(WithoutPort(r.remote_addr));
}

void Sent(http::ResponseWriter& w) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(200);
  w.Write("sent");
}

}  // namespace

bool HasBearerToken(const http::Request& r, std::string_view token) {
  if (token.empty()) return false;
  constexpr std::string_view kScheme = "Bearer ";
  const std::string header = r.headers.GetOr("Authorization");
  if (header.size() <= kScheme.size() || !http::EqualsIgnoreCase(header.substr(0, 7), kScheme)) {
    return false;
  }
  // Digests of equal length: the comparison's time tells nothing of the token, not even its size.
  const Digest sent = Sha256(std::string_view(header).substr(kScheme.size()));
  const Digest expected = Sha256(token);
  return CRYPTO_memcmp(sent.data(), expected.data(), sent.size()) == 0;
}

http::Handler NotifyAllHandler(std::shared_ptr<Hub> hub, std::shared_ptr<Settings> settings) {
  return [hub = std::move(hub), settings = std::move(settings)](http::ResponseWriter& w,
                                                                http::Request& r) {
    const std::string token = settings->LookupNow("NOTIFY_TOKEN").value_or("");
    const bool allowed = token.empty() ? DirectlyFromLoopback(r) : HasBearerToken(r, token);
    if (!allowed) {
      http::PlainError(w, "Unauthorized", 401);
      return;
    }
    const auto message = DecodeMessage(r.body);
    if (!message) {
      http::PlainError(w, "Invalid JSON", 400);
      return;
    }
    hub->Notify(message.value());
    Sent(w);
  };
}

http::Handler NotifyCallerHandler(std::shared_ptr<Hub> hub, std::shared_ptr<SessionStore> store,
                                  std::string base_path) {
  return [hub = std::move(hub), store = std::move(store), base_path = std::move(base_path)](
             http::ResponseWriter& w, http::Request& r) {
    if (r.method != "POST") {
      http::PlainError(w, "Method not allowed", 405);
      return;
    }
    const auto session = CurrentSession(r, *store);
    if (!session) {
      http::Redirect(w, base_path + "/auth/admin-login");
      return;
    }
    const auto message = DecodeMessage(r.body);
    if (!message) {
      http::PlainError(w, "Invalid JSON", 400);
      return;
    }
    const auto user_id = Uuid::Parse(session->UserId);
    if (!user_id) {
      http::PlainError(w, "Internal Server Error", 500);
      return;
    }
    hub->SendToUser(*user_id, message.value());
    Sent(w);
  };
}

}  // namespace tovarel
