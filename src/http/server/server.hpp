#pragma once

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "http/handler.hpp"
#include "http/request.hpp"

namespace tovarel::http {

struct ServerOptions {
  // "host:port". No host = every interface (dual-stack [::], IPv4 when the machine has no IPv6);
  // "127.0.0.1:0" picks a free port; IPv6 hosts go in brackets: "[::1]:8080".
  std::string listen_addr = ":8080";
  std::size_t io_threads = 0;  // threads running the connections; 0 = hardware cores
  // Threads on which handlers run (they block on the database); 0 = four per core, at least 8.
  std::size_t worker_threads = 0;
  std::size_t max_header_bytes = 64 * 1024;
  std::size_t max_form_body_bytes = 1 << 20;        // JSON, url-encoded forms and any other body
  std::size_t max_multipart_body_bytes = 10 << 20;  // multipart/form-data
  std::chrono::seconds header_timeout{10};          // to read a request's header
  std::chrono::seconds body_timeout{30};            // to read its body
  std::chrono::seconds idle_timeout{120};  // a keep-alive connection waiting for its next request
  std::chrono::seconds write_timeout{30};  // to write a reply

  // Requests for which slow_lane answers true run on a pool of their own (slow_worker_threads,
  // 0 = hardware cores), so that a flood of deliberately slow requests (sign-in submissions, which
  // hash passwords) never delays the others. Called on an I/O thread: it must be quick.
  std::function<bool(const Request&)> slow_lane;
  std::size_t slow_worker_threads = 0;
};

// The thread counts a server runs with: the options' values, or the defaults named above.
std::size_t WorkerThreads(const ServerOptions& options);
std::size_t SlowWorkerThreads(const ServerOptions& options);

// A connection handed over by a handler (a WebSocket upgrade). Holds the socket, the parsed
// request and any bytes read after it; defined in http/server/upgraded_connection.hpp, which
// brings Beast in and is meant for code under src/http/server only.
struct UpgradedConnection;
using ConnectionTakeOver = std::function<void(std::unique_ptr<UpgradedConnection>)>;

// Called by a handler that wants the connection for another protocol. Once the handler returns,
// the server writes nothing: it hands the connection to take_over on the connection's I/O strand,
// which owns it from then on and must not block (it starts asynchronous work on the socket, such
// as a WebSocket handshake with the request). A handler that throws hands nothing over.
void TakeOverConnection(Request& request, ConnectionTakeOver take_over);

// Error codes of the server's own making, in category ServerErrorCategory().
enum class ServerError {
  kBadListenAddress = 1,  // not "host:port" with a numeric port
  kStopped,               // Listen or Start after Stop: a server serves once
};
const boost::system::error_category& ServerErrorCategory();
boost::system::error_code make_error_code(ServerError error);

// An HTTP/1.1 server. Connections are read and written asynchronously on the I/O threads; each
// request is handed to a worker thread, where the handler may block, and its buffered reply is
// written once the handler returns. Keep-alive and pipelining are supported (replies in order).
class Server {
 public:
  Server(ServerOptions options, Handler handler);
  ~Server();  // stops, and waits for Run to return
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listen address; an error when it is malformed, unknown or taken.
  boost::system::error_code Listen();
  // The bound port (useful with port 0); 0 before Listen.
  unsigned short port() const;
  // Listens when not yet done, then serves on background threads and returns.
  boost::system::error_code Start();
  // Start, then blocks until Stop. The error is the one that ended serving (none after Stop).
  boost::system::error_code Run();
  // Stops accepting and drops every connection. Safe from any thread, any number of times.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovarel::http

namespace boost::system {
template <>
struct is_error_code_enum<tovarel::http::ServerError> : std::true_type {};
}  // namespace boost::system
