#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "http/handler.hpp"
#include "http/server/connection_limits.hpp"
#include "http/server/connection_registry.hpp"
#include "http/server/reply_budget.hpp"
#include "http/server/server.hpp"
#include "http/server/server_metrics.hpp"
#include "http/server/worker_lanes.hpp"

namespace tovarel::http {

// What every connection of a server shares. Owned by the server, which outlives its connections.
struct ConnectionEnvironment {
  const ServerOptions& options;
  const Handler& handler;
  WorkerLanes& lanes;
  ConnectionCount& websockets;
  BodyBudget& bodies;
  ReplyBudget& replies;
  ServerMetrics& metrics;
};

// Reads, answers and writes the requests of one accepted connection, in order, until it closes or
// becomes a WebSocket, telling its registry entry what it is doing. The socket's executor must
// serve it from one thread at a time.
boost::asio::awaitable<void> ServeConnection(const ConnectionEnvironment& environment,
                                             boost::asio::ip::tcp::socket socket,
                                             std::shared_ptr<ConnectionRegistry::Entry> entry);

// Answers 503 to a connection the server has no room for, and closes it.
boost::asio::awaitable<void> TurnAway(boost::asio::ip::tcp::socket socket);

}  // namespace tovarel::http
