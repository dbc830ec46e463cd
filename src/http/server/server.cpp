/*
 * Runs an HTTP server on a set of io_contexts with one thread each. Start binds the listener,
 * spawns the accept loop on the first context and starts the threads; accepted sockets are dealt
 * to the contexts in turn, and each admitted one runs as a coroutine over a shared environment of
 * budgets, lanes and counters. Stop halts the contexts and wakes Run, while joining is left to
 * Shutdown, called from Run and from the destructor. Drain closes the listener, watches the open
 * counts and ends in Stop. mu_ guards the lifecycle flags, and a stopped server cannot start
 * again.
 */
#include "http/server/server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/result.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/logger.hpp"
#include "http/server/connection.hpp"
#include "http/server/connection_limits.hpp"
#include "http/server/connection_registry.hpp"
#include "http/server/listen_address.hpp"
#include "http/server/reply_budget.hpp"
#include "http/server/server_metrics.hpp"
#include "http/server/worker_lanes.hpp"

namespace tovarel::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// hardware_concurrency may give 0 when the number is unknown. At least one is needed, since the
// I/O contexts are sized from this and the first of them must exist.
std::size_t Cores() { return std::max(1U, std::thread::hardware_concurrency()); }

std::size_t OrDefault(std::size_t value, std::size_t fallback) { return value ? value : fallback; }

// Accept errors that pass: the peer gave up, or the process is short of descriptors or memory.
bool IsTemporaryAcceptError(const error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::no_descriptors || ec == errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec == errc::protocol_error || ec == errc::operation_not_permitted;
}

// Completion handler of the coroutines spawned below: an exception that leaves one is logged here
// and does not reach the other connections. The pointer is null when the coroutine returned
// normally.
void LogEscapedException(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    Log("http: connection failed:", e.what());
  } catch (...) {
    Log("http: connection failed: unknown exception");
  }
}

}  // namespace

// Zero counts as unset for threads and max_wait, but queue is an optional: an explicit 0 is kept,
// and the lane's default is used when no value was given.
LaneOptions LaneFigures(const ServerOptions& options, Lane lane) {
  LaneOptions figures;
  switch (lane) {
    case Lane::kCpu:
      figures = options.cpu;
      figures.threads = OrDefault(figures.threads, Cores());
      figures.queue = figures.queue.value_or(256);
      break;
    case Lane::kMail:
      figures = options.mail;
      figures.threads = OrDefault(figures.threads, 4);
      figures.queue = figures.queue.value_or(64);
      break;
    case Lane::kInline:
    case Lane::kBlocking:
      figures = options.blocking;
      // On 1 core, 4 * 1 is below the floor, so the lane gets 8 threads; on 16 cores it gets 64.
      figures.threads = OrDefault(figures.threads, std::max<std::size_t>(8, 4 * Cores()));
      figures.queue = figures.queue.value_or(1024);
      break;
  }
  if (figures.max_wait.count() == 0) figures.max_wait = ServerOptions::kDefaultMaxWait;
  return figures;
}

// To affect a server's caps this has to run before the server is constructed, because
// ConnectionCapsFor reads the soft limit at that moment. Gives 0 when the limit cannot be read,
// and the old soft limit when raising it fails.
std::size_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

ConnectionCaps ConnectionCapsFor(const ServerOptions& options) {
  // Descriptors kept for the listener, the database, log and the files being served.
  constexpr std::size_t kReserve = 256;
  rlimit limit{};
  // Stands when the limit cannot be read or is infinite.
  std::size_t files = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    files = static_cast<std::size_t>(limit.rlim_cur);
  }
  // Compared before subtracting, so that a low limit cannot wrap the unsigned value: 300 files is
  // not above 384, and room becomes 128.
  const std::size_t room = files > kReserve + 128 ? files - kReserve : 128;
  ConnectionCaps caps;
  // With 1024 files, room is 768 and a sixteenth of it is 48, so http is raised to 64 and
  // websockets gets the other 704. With 65536 files they get 4080 and 61200.
  caps.http = OrDefault(options.max_connections, std::max<std::size_t>(64, room / 16));
  caps.websockets =
      OrDefault(options.max_websockets, room > caps.http ? room - caps.http : std::size_t{64});
  return caps;
}

class Server::Impl {
 public:
  // Members are initialised in the order they are declared, whatever this list says: options_ and
  // caps_ must stay ahead of what is sized from them, and ios_ ahead of acceptor_.
  Impl(ServerOptions options, Handler handler)
      : options_(std::move(options)),
        handler_(std::move(handler)),
        caps_(ConnectionCapsFor(options_)),
        connections_(caps_.http, {options_.slow_request_grace, options_.slow_request_floor}),
        websockets_(caps_.websockets),
        bodies_(options_.body_budget_bytes),
        replies_(options_.reply_budget_bytes),
        metrics_(options_.route_names),
        environment_{options_, handler_, lanes_, websockets_, bodies_, replies_, metrics_},
        ios_(MakeIoContexts(OrDefault(options_.io_threads, Cores()))),
        acceptor_(*ios_.front()),
        lanes_(options_) {}

  // A Run on another thread still uses the members after it is woken, so teardown waits until
  // runs_ is back to zero. Shutdown here serves a server used through Start alone; after a Run
  // that served, it finds the work done and returns.
  ~Impl() {
    Stop();
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return runs_ == 0; });
    }
    Shutdown();
  }

  error_code Listen() {
    std::lock_guard lock(mu_);
    return ListenLocked();
  }

  unsigned short port() const {
    std::lock_guard lock(mu_);
    return port_;
  }

  std::size_t open_connections() const { return connections_.open(); }
  std::size_t open_websockets() const { return websockets_.open(); }
  ConnectionCaps caps() const { return caps_; }
  const ServerMetrics& metrics() const { return metrics_; }

  LaneLoad lane_load(Lane lane) const {
    const WorkerLane& worker = lanes_.For(lane);
    const WorkerLane::Load load = worker.load();
    return {load.threads, load.running, load.queued, worker.figures().queue.value_or(0)};
  }
  std::size_t body_bytes_held() const { return bodies_.taken(); }
  std::size_t reply_bytes_held() const { return replies_.held(); }
  std::size_t replies_waiting() const { return replies_.waiting(); }

  error_code Start() {
    std::lock_guard lock(mu_);
    // Also refuses a stopped server, so no thread is added after Stop.
    if (auto ec = ListenLocked()) return ec;
    if (started_) return {};
    started_ = true;
    // The accept loop shares the first context with WatchDrain and the posted close in Drain, so
    // one thread uses acceptor_ while the server is serving.
    asio::co_spawn(*ios_.front(), AcceptLoop(), LogEscapedException);
    for (auto& io : ios_) {
      // A context with no connections yet must keep running until the acceptor gives it one.
      keep_running_.push_back(asio::make_work_guard(*io));
      io_threads_.emplace_back([this, &io = *io] { RunIo(io); });
    }
    return {};
  }

  error_code Run() {
    {
      std::lock_guard lock(mu_);
      // Counted before Start, so that the destructor waits for this call even when Start fails.
      ++runs_;
    }
    error_code result = Start();
    if (!result) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopped_; });
    }
    // Called without mu_, which Shutdown locks itself and which the threads it joins may need
    // before they can finish.
    if (!result) Shutdown();
    std::lock_guard lock(mu_);
    if (!result) result = serve_error_;
    --runs_;
    // Notified with mu_ held: a destructor waiting for runs_ to reach zero cannot go on before
    // this call releases the lock on its way out.
    cv_.notify_all();
    return result;
  }

  // Does not join the threads, because AcceptLoop and WatchDrain call it from an I/O thread, which
  // cannot join itself.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    for (auto& io : ios_) io->stop();
    cv_.notify_all();
  }

  void Drain(std::chrono::milliseconds grace) {
    bool serving = false;
    {
      std::lock_guard lock(mu_);
      if (stopped_ || draining_) return;
      draining_ = true;
      serving = started_;
      if (!serving) stopped_ = true;  // nothing to finish: a server that never served
    }
    if (!serving) {
      cv_.notify_all();
      return;
    }
    connections_.Drain();
    // Posted because acceptor_ belongs to the first context's thread. Closing it ends a pending
    // accept with operation_aborted, on which AcceptLoop returns.
    asio::post(*ios_.front(), [this] {
      error_code ignored;
      acceptor_.close(ignored);
    });
    // The deadline is fixed now, so the time until the coroutine first runs counts against grace.
    asio::co_spawn(*ios_.front(), WatchDrain(std::chrono::steady_clock::now() + grace),
                   LogEscapedException);
  }

  bool drained_in_time() const {
    std::lock_guard lock(mu_);
    return !drain_timed_out_;
  }

 private:
  // Stops the server once every connection has gone, or at the deadline.
  asio::awaitable<void> WatchDrain(std::chrono::steady_clock::time_point deadline) {
    constexpr std::chrono::milliseconds kLook{10};
    asio::steady_timer timer(*ios_.front());
    // The counts are polled, so Stop may come some 10 ms after the last connection has gone. With
    // a grace of zero, the first look that finds something open ends the wait.
    while (connections_.open() != 0 || websockets_.open() != 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        Log("http: the time to stop ran out with", connections_.open(), "HTTP connections and",
            websockets_.open(), "WebSockets open");
        std::lock_guard lock(mu_);
        drain_timed_out_ = true;
        // Leaving the block releases mu_, which Stop locks again below.
        break;
      }
      timer.expires_after(kLook);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    Stop();
  }

  // Needs mu_ held by the caller. The stopped check comes first, so a server that was listening
  // reports kStopped after Stop; one still listening succeeds without binding again.
  error_code ListenLocked() {
    if (stopped_) return ServerError::kStopped;
    if (listening_) return {};
    const auto address = ParseListenAddress(options_.listen_addr);
    if (!address) return ServerError::kBadListenAddress;
    auto endpoints = Endpoints(*address);
    if (!endpoints) return endpoints.error();
    error_code ec;
    for (const tcp::endpoint& endpoint : *endpoints) {
      ec = Bind(endpoint, address->host.empty());
      if (!ec) break;
      // Without IPv6 on the machine, "every interface" falls back to IPv4.
      if (ec != asio::error::address_family_not_supported &&
          ec != boost::system::errc::address_not_available) {
        // Other errors, such as a port already in use, end the search at once, so that they are
        // reported and not hidden by a later endpoint that happens to bind.
        break;
      }
    }
    if (ec) return ec;
    listening_ = true;
    // Read back from the socket because port 0 lets the system choose. The copy lets port() answer
    // under mu_ without touching acceptor_.
    port_ = acceptor_.local_endpoint(ec).port();
    return ec;
  }

  // The endpoints to try in order: [::] then 0.0.0.0 for every interface, the literal address,
  // or the addresses of a host name.
  boost::system::result<std::vector<tcp::endpoint>> Endpoints(const ListenAddress& address) {
    const unsigned short port = address.port;
    if (address.host.empty()) {
      return std::vector<tcp::endpoint>{{asio::ip::address_v6::any(), port},
                                        {asio::ip::address_v4::any(), port}};
    }
    error_code ec;
    const auto literal = asio::ip::make_address(address.host, ec);
    if (!ec && address.bracketed != literal.is_v6())
      return error_code(ServerError::kBadListenAddress);
    if (!ec) return std::vector<tcp::endpoint>{{literal, port}};
    // Brackets around something that is not an address are an error, not a host name to look up.
    if (address.bracketed) return error_code(ServerError::kBadListenAddress);
    tcp::resolver resolver(*ios_.front());
    const auto results = resolver.resolve(address.host, std::to_string(port), ec);
    if (ec) return ec;
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    return endpoints;
  }

  error_code Bind(const tcp::endpoint& endpoint, bool every_interface) {
    error_code ec;
    // A fresh socket is needed for each attempt, as the next endpoint may be of the other protocol
    // family.
    acceptor_.close(ec);
    acceptor_.open(endpoint.protocol(), ec);
    if (ec) return ec;
    // Lets a restarted server bind while connections of its predecessor linger in TIME_WAIT. A
    // failure to set an option is not fatal: bind overwrites ec.
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (every_interface && endpoint.address().is_v6()) {
      acceptor_.set_option(asio::ip::v6_only(false), ec);
    }
    acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      // A separate code, so that closing does not overwrite the error to be returned.
      error_code ignored;
      acceptor_.close(ignored);
    }
    return ec;
  }

  asio::awaitable<void> AcceptLoop() {
    constexpr std::chrono::milliseconds kFirstPause{5};
    constexpr std::chrono::milliseconds kLongestPause{1000};
    std::chrono::milliseconds pause = kFirstPause;
    for (std::size_t next = 0;; next = (next + 1) % ios_.size()) {
      // Made on the context whose turn it is, which ties the connection to that context's thread:
      // with 4 contexts the order is 0, 1, 2, 3, 0. A failed accept moves the turn on as well.
      tcp::socket socket(*ios_[next]);
      auto [ec] = co_await acceptor_.async_accept(socket, asio::as_tuple(asio::use_awaitable));
      if (!ec) {
        pause = kFirstPause;
        Serve(std::move(socket));
        continue;
      }
      if (ec == asio::error::operation_aborted) co_return;
      if (IsTemporaryAcceptError(ec)) {
        if (ec != asio::error::connection_aborted && ec != asio::error::connection_reset) {
          Log("http: accept error:", ec.message() + "; retrying in", pause.count(), "ms");
        }
        asio::steady_timer timer(*ios_.front(), pause);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        // Doubles from 5 ms through 10, 20 and so on to 640, then stays at 1000, so that a lasting
        // shortage does not make the loop spin. The next successful accept resets it.
        pause = std::min(pause * 2, kLongestPause);
        continue;
      }
      {
        std::lock_guard lock(mu_);
        // Stored before Stop wakes Run, which returns it as its result.
        serve_error_ = ec;
      }
      Stop();
      co_return;
    }
  }

  // Each connection stays on the I/O thread it was given. Near the cap, each newcomer makes room
  // by closing the connection that gives least (see ConnectionRegistry); at the cap, with none to
  // close, newcomers are turned away with a 503.
  void Serve(tcp::socket socket) {
    // With a cap of 1024 the margin is 64, so room is made from 960 open connections on. Below a
    // cap of 16 the division gives 0, and the minimum of 1 still leaves a place to free.
    const std::size_t margin = std::max<std::size_t>(1, connections_.cap() / 16);
    if (connections_.open() + margin >= connections_.cap() && connections_.CloseOne()) {
      metrics_.connections_made_room.Add();
    }
    // Taken before the socket is moved from: the order in which the arguments of the co_spawn
    // calls are evaluated is not fixed.
    const auto executor = socket.get_executor();
    auto entry = connections_.Admit(executor);
    if (!entry) {
      metrics_.connections_refused.Add();
      if (connections_.FirstRefusal()) {
        Log("http: connection refused: the limit of", connections_.cap(),
            "open connections is reached");
      }
      asio::co_spawn(executor, TurnAway(std::move(socket)), LogEscapedException);
      return;
    }
    error_code ignored;
    // Turns off Nagle's algorithm, so that small writes go out without waiting for earlier ones to
    // be acknowledged. A failure costs only latency and is ignored.
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(executor, ServeConnection(environment_, std::move(socket), std::move(entry)),
                   LogEscapedException);
  }

  static std::vector<std::unique_ptr<asio::io_context>> MakeIoContexts(std::size_t count) {
    std::vector<std::unique_ptr<asio::io_context>> ios;
    // The hint of 1 tells Asio to expect a single thread per context, which is what Start gives
    // it. An io_context cannot be moved, hence the pointers.
    for (std::size_t i = 0; i < count; ++i) ios.push_back(std::make_unique<asio::io_context>(1));
    return ios;
  }

  // An exception from a handler leaves run() without stopping the context, so run() can be entered
  // again directly and the other connections carry on. It returns normally once the context is
  // stopped.
  void RunIo(asio::io_context& io) {
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& error) {
        Log("http: I/O thread error:", error.what());
      }
    }
  }

  // Joins the I/O threads, closes the listener and lets the running handlers finish; handlers
  // not yet started are dropped with their connections.
  void Shutdown() {
    // Held to the end, so a second caller returns only after the first has finished the teardown.
    std::lock_guard shutdown_lock(shutdown_mu_);
    if (shut_down_) return;
    shut_down_ = true;
    replies_.Close();  // the connections still waiting for reply room end with their contexts
    // Stop has usually done this already, but a Drain before Start sets stopped_ without stopping
    // the contexts.
    for (auto& io : ios_) io->stop();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      // Moved out and joined without mu_, since an I/O thread may be waiting for that lock in
      // AcceptLoop, WatchDrain or Stop; joining under it would deadlock.
      threads = std::move(io_threads_);
    }
    for (auto& thread : threads) thread.join();
    error_code ignored;
    // Done after the joins, when no I/O thread can be using the acceptor any more.
    acceptor_.close(ignored);
    // After an orderly stop whose time ran out, work still running on a lane is not waited for.
    bool timed_out = false;
    {
      std::lock_guard lock(mu_);
      timed_out = drain_timed_out_;
    }
    if (!timed_out) lanes_.Stop();
  }

  // Destroyed in reverse: the pools (and the connections parked in them) go before the
  // io_contexts their sockets belong to, and what connections share outlives both.
  const ServerOptions options_;
  const Handler handler_;
  const ConnectionCaps caps_;
  ConnectionRegistry connections_;
  ConnectionCount websockets_;
  BodyBudget bodies_;
  ReplyBudget replies_;
  ServerMetrics metrics_;
  const ConnectionEnvironment environment_;
  std::vector<std::unique_ptr<asio::io_context>> ios_;
  // Never reset to end the threads: stopping a context makes run() return despite its guard.
  // Declared after ios_, so the guards go before their contexts.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
  tcp::acceptor acceptor_;
  WorkerLanes lanes_;

  // Guards the flags, the counter, port_, serve_error_ and io_threads_ below; cv_ reports changes
  // of stopped_ and runs_.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool listening_ = false;
  bool started_ = false;
  bool stopped_ = false;
  bool draining_ = false;
  bool drain_timed_out_ = false;
  int runs_ = 0;
  unsigned short port_ = 0;
  error_code serve_error_;
  std::vector<std::thread> io_threads_;

  // Where both are held, this one is locked before mu_; keep that order.
  std::mutex shutdown_mu_;
  bool shut_down_ = false;
};

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

// Defaulted here, where Impl is complete, as unique_ptr needs the full type to delete it.
Server::~Server() = default;

boost::system::error_code Server::Listen() { return impl_->Listen(); }
unsigned short Server::port() const { return impl_->port(); }
std::size_t Server::open_connections() const { return impl_->open_connections(); }
std::size_t Server::body_bytes_held() const { return impl_->body_bytes_held(); }
std::size_t Server::reply_bytes_held() const { return impl_->reply_bytes_held(); }
std::size_t Server::replies_waiting() const { return impl_->replies_waiting(); }
std::size_t Server::open_websockets() const { return impl_->open_websockets(); }
ConnectionCaps Server::caps() const { return impl_->caps(); }
LaneLoad Server::lane_load(Lane lane) const { return impl_->lane_load(lane); }
const ServerMetrics& Server::metrics() const { return impl_->metrics(); }
boost::system::error_code Server::Start() { return impl_->Start(); }
boost::system::error_code Server::Run() { return impl_->Run(); }
void Server::Stop() { impl_->Stop(); }
void Server::Drain(std::chrono::milliseconds grace) { impl_->Drain(grace); }
bool Server::drained_in_time() const { return impl_->drained_in_time(); }

}  // namespace tovarel::http
