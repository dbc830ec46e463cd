/*
 * Checks the server's side of the WebSocket opening handshake. CheckWebSocketHandshake returns
 * true and leaves the response unwritten, or returns false after writing a 405 or 400 with a short
 * text body. Each refusal case spoils one part of the valid request built by Handshake, so the
 * status can be traced to that part.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/websocket.hpp"

namespace tovarel::http {
namespace {

Request Handshake() {
  Request r = MakeRequest("GET", "/ws");
  // Upgrade is the second token of a list here, so the valid case passes only if the check looks
  // inside the list instead of comparing the whole header.
  r.headers.Set("Connection", "keep-alive, Upgrade");
  r.headers.Set("Upgrade", "WebSocket");
  r.headers.Set("Sec-WebSocket-Version", "13");
  r.headers.Set("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
  return r;
}

TEST(WebSocketHandshakeTest, RefusalsCarryTheStatusAndItsText) {
  // Twenty base64 characters without padding decode to 15 bytes, so that key is well formed and
  // refused for its length alone; a valid one decodes to 16.
  const struct {
    std::string label;
    std::string method;
    std::string header;
    std::string value;  // "" removes the header
    int status;         // 0: accepted
  } cases[] = {
      {"valid", "GET", "", "", 0},
      {"POST", "POST", "", "", 405},
      {"HEAD", "HEAD", "", "", 405},
      {"no Connection upgrade", "GET", "Connection", "keep-alive", 400},
      {"no Upgrade", "GET", "Upgrade", "", 400},
      {"another protocol", "GET", "Upgrade", "h2c", 400},
      {"version 8", "GET", "Sec-WebSocket-Version", "8", 400},
      {"no key", "GET", "Sec-WebSocket-Key", "", 400},
      {"key not base64", "GET", "Sec-WebSocket-Key", "not a key!", 400},
      {"key of 15 bytes", "GET", "Sec-WebSocket-Key", "AAAAAAAAAAAAAAAAAAAA", 400},
  };
  for (const auto& c : cases) {
    Request r = Handshake();
    r.method = c.method;
    if (!c.header.empty()) {
      if (c.value.empty()) {
        r.headers.Del(c.header);
      } else {
        r.headers.Set(c.header, c.value);
      }
    }
    ResponseWriter w;
    EXPECT_EQ(CheckWebSocketHandshake(w, r), c.status == 0) << c.label;
    if (c.status == 0) {
      EXPECT_FALSE(w.header_written()) << c.label;
      continue;
    }
    EXPECT_EQ(w.status(), c.status) << c.label;
    EXPECT_EQ(w.body(), c.status == 405 ? "Method Not Allowed\n" : "Bad Request\n") << c.label;
  }
}

TEST(WebSocketHandshakeTest, TheKeyIsTakenWithoutItsBlanks) {
  Request r = Handshake();
  // The accept value of the reply is a hash over the key text, so a blank left at either end would
  // change it.
  r.headers.Set("Sec-WebSocket-Key", " \tdGhlIHNhbXBsZSBub25jZQ== ");
  EXPECT_EQ(WebSocketKey(r), "dGhlIHNhbXBsZSBub25jZQ==");
}

}  // namespace
}  // namespace tovarel::http
