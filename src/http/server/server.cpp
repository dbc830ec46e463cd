#include "http/server/server.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/result.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "helpers/logger.hpp"
#include "http/server/connection.hpp"
#include "http/server/listen_address.hpp"

namespace tovarel::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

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

std::size_t WorkerThreads(const ServerOptions& options) {
  return OrDefault(options.worker_threads, std::max<std::size_t>(8, 4 * Cores()));
}

std::size_t SlowWorkerThreads(const ServerOptions& options) {
  return OrDefault(options.slow_worker_threads, Cores());
}

class Server::Impl {
 public:
  Impl(ServerOptions options, Handler handler)
      : options_(std::move(options)),
        handler_(std::move(handler)),
        io_(static_cast<int>(OrDefault(options_.io_threads, Cores()))),
        acceptor_(io_),
        workers_(WorkerThreads(options_)),
        slow_workers_(SlowWorkerThreads(options_)),
        environment_{options_, handler_, workers_, slow_workers_} {}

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

  error_code Start() {
    std::lock_guard lock(mu_);
    if (auto ec = ListenLocked()) return ec;
    if (started_) return {};
    started_ = true;
    asio::co_spawn(io_, AcceptLoop(), LogEscapedException);
    const std::size_t threads = OrDefault(options_.io_threads, Cores());
    for (std::size_t i = 0; i < threads; ++i) {
      io_threads_.emplace_back([this] { RunIo(); });
    }
    return {};
  }

  error_code Run() {
    {
      std::lock_guard lock(mu_);
      ++runs_;
    }
    error_code result = Start();
    if (!result) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopped_; });
    }
    if (!result) Shutdown();
    std::lock_guard lock(mu_);
    if (!result) result = serve_error_;
    --runs_;
    cv_.notify_all();
    return result;
  }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    io_.stop();
    cv_.notify_all();
  }

 private:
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
        break;
      }
    }
    if (ec) return ec;
    listening_ = true;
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
    if (address.bracketed) return error_code(ServerError::kBadListenAddress);
    tcp::resolver resolver(io_);
    const auto results = resolver.resolve(address.host, std::to_string(port), ec);
    if (ec) return ec;
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    return endpoints;
  }

  error_code Bind(const tcp::endpoint& endpoint, bool every_interface) {
    error_code ec;
    acceptor_.close(ec);
    acceptor_.open(endpoint.protocol(), ec);
    if (ec) return ec;
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (every_interface && endpoint.address().is_v6()) {
      acceptor_.set_option(asio::ip::v6_only(false), ec);
    }
    acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      error_code ignored;
      acceptor_.close(ignored);
    }
    return ec;
  }

  asio::awaitable<void> AcceptLoop() {
    constexpr std::chrono::milliseconds kFirstPause{5};
    constexpr std::chrono::milliseconds kLongestPause{1000};
    std::chrono::milliseconds pause = kFirstPause;
    for (;;) {
      tcp::socket socket(asio::make_strand(io_));
      auto [ec] = co_await acceptor_.async_accept(socket, asio::as_tuple(asio::use_awaitable));
      if (!ec) {
        pause = kFirstPause;
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        const auto executor = socket.get_executor();
        asio::co_spawn(executor, ServeConnection(environment_, std::move(socket)),
                       LogEscapedException);
        continue;
      }
      if (ec == asio::error::operation_aborted) co_return;
      if (IsTemporaryAcceptError(ec)) {
        if (ec != asio::error::connection_aborted && ec != asio::error::connection_reset) {
          Log("http: accept error:", ec.message() + "; retrying in", pause.count(), "ms");
        }
        asio::steady_timer timer(io_, pause);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        pause = std::min(pause * 2, kLongestPause);
        continue;
      }
      {
        std::lock_guard lock(mu_);
        serve_error_ = ec;
      }
      Stop();
      co_return;
    }
  }

  void RunIo() {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& error) {
        Log("http: I/O thread error:", error.what());
      }
    }
  }

  // Joins the I/O threads, closes the listener and lets the running handlers finish; handlers
  // not yet started are dropped with their connections.
  void Shutdown() {
    std::lock_guard shutdown_lock(shutdown_mu_);
    if (shut_down_) return;
    shut_down_ = true;
    io_.stop();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads = std::move(io_threads_);
    }
    for (auto& thread : threads) thread.join();
    error_code ignored;
    acceptor_.close(ignored);
    workers_.stop();
    slow_workers_.stop();
    workers_.join();
    slow_workers_.join();
  }

  // Destroyed in reverse: the pools (and the connections parked in them) go before the
  // io_context their sockets belong to.
  const ServerOptions options_;
  const Handler handler_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::thread_pool workers_;
  asio::thread_pool slow_workers_;
  const ConnectionEnvironment environment_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool listening_ = false;
  bool started_ = false;
  bool stopped_ = false;
  int runs_ = 0;
  unsigned short port_ = 0;
  error_code serve_error_;
  std::vector<std::thread> io_threads_;

  std::mutex shutdown_mu_;
  bool shut_down_ = false;
};

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

Server::~Server() = default;

boost::system::error_code Server::Listen() { return impl_->Listen(); }
unsigned short Server::port() const { return impl_->port(); }
boost::system::error_code Server::Start() { return impl_->Start(); }
boost::system::error_code Server::Run() { return impl_->Run(); }
void Server::Stop() { impl_->Stop(); }

}  // namespace tovarel::http
