#pragma once

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"
#include "http/lane.hpp"

namespace tovarel::http {

// One worker lane's size. Zero means the lane's default (see LaneFigures).
struct LaneOptions {
  std::size_t threads = 0;
  std::optional<std::size_t> queue;       // requests that may wait for a thread; none: default
  std::chrono::milliseconds max_wait{0};  // a request that waited longer is answered 503
};

struct ServerOptions {
  // "host:port". No host = every interface (dual-stack [::], IPv4 when the machine has no IPv6);
  // "127.0.0.1:0" picks a free port; IPv6 hosts go in brackets: "[::1]:8080".
  std::string listen_addr = ":8080";
  std::size_t io_threads = 0;  // threads running the connections; 0 = hardware cores

  LaneOptions blocking;  // database work: 4 threads per core, at least 8; queue 1024
  LaneOptions cpu;       // bcrypt: one thread per core; queue 256
  LaneOptions mail;      // SMTP: 4 threads; queue 64
  // The lanes' threads run at this nice, under SCHED_BATCH, so that the I/O threads come first;
  // 0 leaves them as the I/O threads are (for a host whose other busy processes would otherwise
  // take the lanes' share).
  int lane_nice = 10;
  // Every lane's default for max_wait.
  static constexpr std::chrono::milliseconds kDefaultMaxWait{10'000};

  // Connections open at once; 0 = derived from the open-file limit (see ConnectionCaps).
  std::size_t max_connections = 0;  // HTTP, upgrades included until they are WebSockets
  std::size_t max_websockets = 0;

  std::size_t max_header_bytes = 64 * 1024;
  std::size_t max_body_bytes = 1 << 20;  // a request body, unless its route has a cap of its own
  // The body cap of the route that a decoded path reaches; 0 for max_body_bytes. Called on an I/O
  // thread.
  std::function<std::size_t(std::string_view path)> route_body_cap;
  // The router's patterns, indexed as Request::route: the labels its requests are counted under.
  std::vector<std::string> route_names;
  // The bytes request bodies take at once, counted as their storage grows with what arrives;
  // bodies smaller than small_body_bytes are left out (the connection cap bounds them).
  std::size_t body_budget_bytes = 16 << 20;
  std::size_t small_body_bytes = 64 * 1024;
  // The bytes of replies built on the lanes and not yet written, counted from when a lane step
  // has built them until their write completes. While they reach it, a step that may be turned
  // down waits before it starts (at most its lane's max_wait in all, then 503), so that at most
  // this plus one reply per lane thread is held. Committed steps are counted, never held back.
  std::size_t reply_budget_bytes = 16 << 20;

  // Near the connection cap, a connection that has been waiting for or reading a request for more
  // than slow_request_grace, sending less than slow_request_floor bytes a second on average, is
  // closed to make room, before any kept-alive one.
  std::chrono::milliseconds slow_request_grace{1000};
  std::size_t slow_request_floor = 1024;

  std::chrono::seconds header_timeout{10};  // to read a request's header
  std::chrono::seconds body_timeout{30};    // to read its body
  std::chrono::seconds idle_timeout{30};    // a keep-alive connection waiting for its next request
  std::chrono::seconds write_timeout{30};   // to write a reply, or a WebSocket message

  // A WebSocket whose unsent messages pass either bound is closed as too slow.
  std::size_t websocket_queue_bytes = 256 * 1024;
  std::size_t websocket_queue_messages = 256;
  std::size_t websocket_max_message_bytes = 64 * 1024;  // larger incoming ones close with 1009
};

// A lane's figures with the defaults filled in.
LaneOptions LaneFigures(const ServerOptions& options, Lane lane);

// The connection caps a server runs with: the options' values, or shares of the process's
// open-file limit (a reserve for files and the database, a sixteenth for HTTP, the rest for
// WebSockets).
struct ConnectionCaps {
  std::size_t http = 0;
  std::size_t websockets = 0;
};
ConnectionCaps ConnectionCapsFor(const ServerOptions& options);

// Raises the soft open-file limit to the hard one and gives the limit now in force.
std::size_t RaiseOpenFileLimit();

class ServerMetrics;

// How busy one lane is now.
struct LaneLoad {
  std::size_t threads = 0;      // the pool's size
  std::size_t running = 0;      // requests a thread is serving
  std::size_t queued = 0;       // requests waiting for a thread
  std::size_t queue_limit = 0;  // the most that may wait
};

// Error codes of the server's own making, in category ServerErrorCategory().
enum class ServerError {
  kBadListenAddress = 1,  // not "host:port" with a numeric port
  kStopped,               // Listen or Start after Stop: a server serves once
};
const boost::system::error_category& ServerErrorCategory();
boost::system::error_code make_error_code(ServerError error);

// An HTTP/1.1 server. Each I/O thread runs its own share of the connections. The route's guards
// and inline handlers run there; a step that a handler hands on to a lane (RunOn) runs on
// that lane's bounded pool, and the buffered reply is written once the last step returns.
// Keep-alive and pipelining are supported (replies in order), and a handler may upgrade its
// connection to a WebSocket (http/websocket.hpp).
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
  // HTTP connections counted against the cap now (not those that became WebSockets).
  std::size_t open_connections() const;
  // WebSockets open now.
  std::size_t open_websockets() const;
  ConnectionCaps caps() const;
  LaneLoad lane_load(Lane lane) const;
  // What the server has counted since it was made.
  const ServerMetrics& metrics() const;
  // Bytes of request bodies held against the body budget now.
  std::size_t body_bytes_held() const;
  // Bytes of replies held against the reply budget now, and the steps waiting for room.
  std::size_t reply_bytes_held() const;
  std::size_t replies_waiting() const;
  // Listens when not yet done, then serves on background threads and returns.
  boost::system::error_code Start();
  // Start, then blocks until Stop. The error is the one that ended serving (none after Stop).
  boost::system::error_code Run();
  // Stops accepting and drops every connection, WebSockets included. Safe from any thread, any
  // number of times.
  void Stop();
  // The orderly stop: stops accepting, closes the connections waiting for their next request (and
  // those that have sent nothing yet), answers each request in flight, steps on lanes included
  // (a committed step too), and then closes its connection; WebSockets are left to their owner
  // to close. Stop follows once no HTTP connection and no WebSocket is left, or once grace has
  // passed. Returns at once; safe from any thread; a second call changes nothing.
  void Drain(std::chrono::milliseconds grace);
  // After a Drain: false when its time ran out with connections still open. Work still running
  // on a lane is then not waited for when Run returns (though the server's destruction waits).
  bool drained_in_time() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovarel::http

namespace boost::system {
template <>
struct is_error_code_enum<tovarel::http::ServerError> : std::true_type {};
}  // namespace boost::system
