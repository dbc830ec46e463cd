/*
 * Checks the client's side of a WebSocket opening handshake and extracts its key.
 * CheckWebSocketHandshake comes first: WebSocketKey only trims the header and does not validate
 * it.
 */
#include "http/websocket.hpp"

#include <algorithm>
#include <utility>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "http/headers.hpp"
#include "http/plain_error.hpp"

namespace tovarel::http {
namespace {

// True when one of the comma-separated tokens of the named header equals token (any case).
bool HasToken(const Request& r, std::string_view name, std::string_view token) {
  // The header may occur several times, each with its own list, so every value is searched:
  // "keep-alive, Upgrade" satisfies "upgrade".
  const auto values = r.headers.Values(name);
  return std::any_of(values.begin(), values.end(),
                     [token](const std::string& value) { return CommaListHas(value, token); });
}

bool IsValidKey(const std::string& key) {
  auto decoded = Base64Decode(TrimBlanks(key));
  // The decoded length is what counts: 16 bytes are 24 base64 characters, padding included.
  return decoded && decoded->size() == 16;
}

}  // namespace

bool CheckWebSocketHandshake(ResponseWriter& w, const Request& r) {
  if (r.method != "GET") {
    PlainError(w, "Method Not Allowed", 405);
    return false;
  }
  if (!HasToken(r, "Connection", "upgrade") || !HasToken(r, "Upgrade", "websocket") ||
      TrimBlanks(r.headers.GetOr("Sec-WebSocket-Version")) != "13" ||
      !IsValidKey(r.headers.GetOr("Sec-WebSocket-Key"))) {
    PlainError(w, "Bad Request", 400);
    return false;
  }
  return true;
}

std::string WebSocketKey(const Request& r) {
  return std::string(TrimBlanks(r.headers.GetOr("Sec-WebSocket-Key")));
}

}  // namespace tovarel::http
