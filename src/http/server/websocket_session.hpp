#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "http/server/connection_limits.hpp"
#include "http/server/server.hpp"
#include "http/websocket.hpp"
#include "metrics/counter.hpp"

namespace tovarel::http {

// Serves an upgraded connection as a WebSocket: completes the handshake (the request was read and
// checked by the HTTP side; leftover holds bytes the client sent after it), then reads until the
// connection ends while writing queued messages in order. The connection was counted in
// websockets; it is uncounted when it goes. A connection closed for not reading its messages is
// counted in too_slow.
void ServeWebSocket(boost::asio::ip::tcp::socket socket, std::string key, std::string leftover,
                    WebSocketCallbacks callbacks, const ServerOptions& options,
                    ConnectionCount& websockets, metrics::Counter& too_slow);

}  // namespace tovarel::http
