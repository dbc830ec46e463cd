#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/handler.hpp"
#include "http/server/server.hpp"

namespace tovarel::http {

// What every connection of a server shares. Owned by the server, which outlives its connections.
struct ConnectionEnvironment {
  const ServerOptions& options;
  const Handler& handler;
  boost::asio::thread_pool& workers;
  boost::asio::thread_pool& slow_workers;
};

// Reads, answers and writes the requests of one accepted connection, in order, until it closes or
// a handler takes it over. The socket's executor must be a strand of its own.
boost::asio::awaitable<void> ServeConnection(const ConnectionEnvironment& environment,
                                             boost::asio::ip::tcp::socket socket);

}  // namespace tovarel::http
