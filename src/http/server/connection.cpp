#include "http/server/connection.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/logger.hpp"
#include "base/text.hpp"
#include "http/headers.hpp"
#include "http/percent_decode.hpp"
#include "http/plain_error.hpp"
#include "http/server/handler_runner.hpp"
#include "http/server/message_conversion.hpp"
#include "http/server/transfer_coding.hpp"
#include "http/server/websocket_session.hpp"
#include "http/websocket.hpp"

namespace tovarel::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
using boost::system::error_code;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// The first read of a request. The buffer grows as a request needs and is let go when the
// connection has nothing buffered, so an idle connection holds little.
constexpr std::size_t kFirstRead = 1024;
constexpr std::size_t kMostReadAtOnce = 64 * 1024;
constexpr std::size_t kDrainChunk = 16 * 1024;
// After a refusal, unread request bytes are drained for a moment before closing, so that the
// client reads the refusal instead of a connection reset.
constexpr std::size_t kLingerBytes = 256 * 1024;
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::string_view kRetryAfterSeconds = "1";

// Errors after which there is no one left to answer: the peer left, or a time limit ran out.
bool IsConnectionEnd(const error_code& ec) {
  return ec == beast::error::timeout || ec == beast_http::error::end_of_stream ||
         ec == beast_http::error::partial_message || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
         ec == asio::error::broken_pipe || ec == asio::error::not_connected ||
         ec.category() != beast_http::make_error_code(beast_http::error::bad_method).category();
}

bool ExpectsContinue(const WireRequest& header) {
  return header.version() == 11 &&
         EqualsIgnoreCase(header[beast_http::field::expect], "100-continue");
}

// True when the peer has closed its side: nothing is left to read and the socket says so.
bool PeerHasLeft(int descriptor) {
  char byte;
  const ssize_t got = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got == 0) return true;
  return got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

ResponseWriter ServiceUnavailable() {
  ResponseWriter w;
  w.Header().Set("Retry-After", std::string(kRetryAfterSeconds));
  PlainError(w, "Service Unavailable", 503);
  return w;
}

class Connection {
 public:
  Connection(const ConnectionEnvironment& environment, asio::ip::tcp::socket socket,
             std::shared_ptr<ConnectionRegistry::Entry> entry)
      : env_(environment),
        stream_(std::move(socket)),
        idle_timer_(stream_.get_executor()),
        entry_(std::move(entry)) {
    error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_addr_ = FormatRemoteAddress(peer);
    // A write that cannot finish at once then says so instead of waiting (see Write).
    stream_.socket().non_blocking(true, ec);
    writes_without_waiting_ = !ec;
    // Near the cap the registry may choose this connection to make room: its waits end, and it
    // closes as a connection whose peer left.
    chosen_before_start_ = !entry_->Attach([this] {
      error_code ignored;
      stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    });
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { idle_->over = true; }  // the timer's wait is cancelled with it

  asio::awaitable<void> Serve() {
    if (chosen_before_start_) {
      Close();
      co_return;
    }
    for (bool first = true;; first = false) {
      if (!co_await WaitForRequest(first)) {
        Close();
        co_return;
      }
      if (co_await ServeOne() != AfterRequest::kContinue) co_return;
      if (buffer_.size() == 0) buffer_.shrink_to_fit();
    }
  }

 private:
  enum class AfterRequest { kContinue, kClosed, kHandedOver };
  enum class StepOutcome { kRan, kRefused, kClientGone };
  using Parser = beast_http::request_parser<RequestBody>;

  // Waits for the first byte of the next request. A new connection has header_timeout from its
  // accept to send its whole header, reading from then on; a kept-alive one idles for up to
  // idle_timeout first, and reads from its next request's first byte.
  asio::awaitable<bool> WaitForRequest(bool first) {
    if (first) {
      read_deadline_ = std::chrono::steady_clock::now() + env_.options.header_timeout;
      const bool read = !co_await ReadMore();
      started_ = std::chrono::steady_clock::now();
      co_return read;
    }
    if (buffer_.size() == 0) {
      if (!entry_->Idle(last_reply_at_)) co_return false;  // the server is stopping
      StartIdling();
      auto [ec, bytes] =
          co_await stream_.socket().async_read_some(buffer_.prepare(kFirstRead), kNoThrow);
      idle_->waiting = false;
      if (ec) co_return false;
      buffer_.commit(bytes);
    }
    started_ = std::chrono::steady_clock::now();
    entry_->Reading(started_);
    entry_->Arrived(buffer_.size());
    read_deadline_ = started_ + env_.options.header_timeout;
    co_return true;
  }

  // A kept-alive connection's wait for its next request reads the socket itself, past the
  // stream's time-outs: its idle time-out is kept by a timer armed at most once per time-out
  // rather than once per request. When it rings, it ends a wait that has lasted idle_timeout, or
  // sets itself for when the current wait would reach it; with no wait under way it stays unset
  // until the next one begins.
  void StartIdling() {
    idle_->waiting = true;
    idle_->since = std::chrono::steady_clock::now();
    if (!idle_->armed) WatchIdleTime(idle_->since + env_.options.idle_timeout);
  }

  void WatchIdleTime(std::chrono::steady_clock::time_point at) {
    idle_->armed = true;
    idle_timer_.expires_at(at);
    idle_timer_.async_wait([this, idle = idle_](const error_code& ec) {
      // Once over, the connection may be gone: nothing of it is touched.
      if (idle->over) return;
      idle->armed = false;
      if (ec || !idle->waiting) return;
      if (std::chrono::steady_clock::now() - idle->since >= env_.options.idle_timeout) {
        error_code ignored;
        stream_.socket().cancel(ignored);
      } else {
        WatchIdleTime(idle->since + env_.options.idle_timeout);
      }
    });
  }

  asio::awaitable<AfterRequest> ServeOne() {
    method_.clear();
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
        env_.options.max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
    parser.body_limit(boost::none);  // decided from the header, below
    if (const error_code ec = co_await ReadHeader(parser)) {
      co_await RefuseUnreadable(ec);
      co_return AfterRequest::kClosed;
    }

    const WireRequest& header = parser.get();
    method_ = header.method_string();
    if (header.version() == 11 && header.find(beast_http::field::host) == header.end()) {
      co_await Refuse(400, "Bad Request: missing required Host header");
      co_return AfterRequest::kClosed;
    }
    if (const auto refusal = CheckTransferEncoding(header)) {
      co_await Refuse(refusal->status, refusal->text);
      co_return AfterRequest::kClosed;
    }
    // A request without a body has no cap to look up.
    const bool declares_body = parser.content_length() || !parser.is_done();
    const std::uint64_t body_cap = declares_body ? BodyCap(header) : 0;
    if (parser.content_length() && *parser.content_length() > body_cap) {
      co_await Refuse(413, "Request Entity Too Large");
      co_return AfterRequest::kClosed;
    }
    // The body is held until the reply is written; its share of the budget with it.
    BodyBudgetShare budget(env_.bodies, env_.options.small_body_bytes);
    if (!parser.is_done()) {
      parser.body_limit(body_cap);
      if (ExpectsContinue(header) && !co_await WriteContinue()) {
        Close();
        co_return AfterRequest::kClosed;
      }
      read_deadline_ = std::chrono::steady_clock::now() + env_.options.body_timeout;
      bool within_budget = true;
      if (const error_code ec = co_await ReadBody(parser, body_cap, budget, within_budget)) {
        co_await RefuseUnreadable(ec);
        co_return AfterRequest::kClosed;
      }
      if (!within_budget) {
        co_await Refuse(503, "Service Unavailable");
        co_return AfterRequest::kClosed;
      }
    }
    co_return co_await Answer(parser.release());
  }

  // The cap of the request's route, or the server's.
  std::uint64_t BodyCap(const WireRequest& header) const {
    const std::string_view target = header.target();
    const auto path = PercentDecode(target.substr(0, target.find('?')), false);
    const std::size_t route_cap =
        path && env_.options.route_body_cap ? env_.options.route_body_cap(*path) : 0;
    return route_cap != 0 ? route_cap : env_.options.max_body_bytes;
  }

  asio::awaitable<error_code> ReadHeader(Parser& parser) {
    while (!parser.is_header_done()) {
      bool progressed = false;
      if (const error_code ec = ParseBuffered(parser, progressed)) co_return ec;
      if (progressed) continue;
      if (const error_code ec = co_await ReadMore()) co_return ec;
    }
    co_return error_code();
  }

  // Reads the body, growing its storage ahead of what has arrived once the request's share of
  // the body budget covers it; when the budget has no room, stops with within_budget false.
  asio::awaitable<error_code> ReadBody(Parser& parser, std::uint64_t body_cap,
                                       BodyBudgetShare& budget, bool& within_budget) {
    while (!parser.is_done()) {
      within_budget = MakeRoomForBody(parser.get().body(), buffer_.size(),
                                      parser.content_length().value_or(body_cap), budget);
      if (!within_budget) co_return error_code();
      bool progressed = false;
      if (const error_code ec = ParseBuffered(parser, progressed)) co_return ec;
      if (progressed) continue;
      if (const error_code ec = co_await ReadMore()) co_return ec;
    }
    co_return error_code();
  }

  // Parses what is buffered. Needing more bytes is no error: progressed then says whether any
  // were used.
  error_code ParseBuffered(Parser& parser, bool& progressed) {
    if (buffer_.size() == 0) return {};
    error_code ec;
    const std::size_t used = parser.put(buffer_.data(), ec);
    buffer_.consume(used);
    progressed = used > 0 && ec != beast_http::error::need_more;
    return ec == beast_http::error::need_more ? error_code() : ec;
  }

  // Reads what the client sends next, by read_deadline_, and tells the registry.
  asio::awaitable<error_code> ReadMore() {
    stream_.expires_at(read_deadline_);
    auto [ec, bytes] = co_await stream_.async_read_some(
        buffer_.prepare(std::max(kFirstRead, beast::read_size(buffer_, kMostReadAtOnce))),
        kNoThrow);
    if (ec) co_return ec;
    buffer_.commit(bytes);
    entry_->Arrived(bytes);
    co_return error_code();
  }

  asio::awaitable<AfterRequest> Answer(WireRequest wire) {
    entry_->Busy();
    const unsigned version = wire.version();
    const bool head = wire.method() == beast_http::verb::head;
    bool keep_alive = wire.keep_alive();
    auto request = ToRequest(wire, remote_addr_);
    if (!request) {
      co_await Refuse(400, "Bad Request");
      co_return AfterRequest::kClosed;
    }

    ResponseWriter writer;
    // What the lanes build is held on the reply budget until it is written.
    ReplyShare reply(env_.replies);
    Next next = RunHandler(env_.handler, writer, *request);
    while (Next::Hop* hop = next.hop()) {
      const Next::Hop step = std::move(*hop);
      const StepOutcome outcome = co_await RunStep(step, writer, *request, next, reply);
      if (outcome == StepOutcome::kClientGone) {
        Close();
        co_return AfterRequest::kClosed;
      }
      if (outcome == StepOutcome::kRefused) {
        writer = ServiceUnavailable();
        reply.Release();
        next = Done();
      }
    }
    if (WebSocketCallbacks* callbacks = next.upgrade()) {
      if (env_.websockets.TryAdd()) {
        CountRequest(request->route, 101);
        HandOver(WebSocketKey(*request), std::move(*callbacks));
        co_return AfterRequest::kHandedOver;
      }
      env_.metrics.websockets_refused.Add();
      if (env_.websockets.FirstRefusal()) {
        Log("http: WebSocket refused: the limit of", env_.websockets.cap(),
            "open WebSockets is reached");
      }
      writer = ServiceUnavailable();
    }

    // Once the server is stopping, each reply is its connection's last.
    keep_alive = keep_alive && !AsksToClose(writer) && !entry_->Draining();
    const WireReply response = ToWireReply(std::move(writer), {version, head, keep_alive},
                                           std::chrono::system_clock::now());
    last_reply_at_ = std::chrono::steady_clock::now();
    // Counted before the reply can reach the client, so that what a client saw is in any scrape
    // it makes after.
    CountRequest(request->route, response.status, last_reply_at_);
    const bool written = co_await Write(response);
    reply.Release();
    if (!written) {
      Close();
      co_return AfterRequest::kClosed;
    }
    if (!keep_alive) {
      co_await LingerAndClose();
      co_return AfterRequest::kClosed;
    }
    co_return AfterRequest::kContinue;
  }

  // What the watch over a waiting step's socket found. Touched on the connection's thread, except
  // left, which the lane reads.
  struct LeaveWatch {
    std::atomic<bool> left{false};
    bool waiting = false;                     // the wait for readability is pending
    bool over = false;                        // the step came back: the connection has moved on
    asio::steady_timer* room_wait = nullptr;  // the wait for reply room under way, if any
  };

  // Runs one step a handler handed on, on its lane's pool, and comes back to this connection's
  // thread with what the step returned in next. A step that may be turned down is refused when
  // its lane is full or it waited longer than the lane allows, and dropped when its client left
  // meanwhile; a committed step always runs. A full lane runs the step's when_full instead, here.
  // A step that may be turned down starts only while the reply budget has room: otherwise it
  // waits here, keeping its place in the lane, until room frees, its client leaves or its time
  // runs out.
  asio::awaitable<StepOutcome> RunStep(const Next::Hop& step, ResponseWriter& writer,
                                       Request& request, Next& next, ReplyShare& reply) {
    if (step.lane == Lane::kInline) {
      next = RunHandler(step.step, writer, request);
      co_return StepOutcome::kRan;
    }
    WorkerLane& lane = env_.lanes.For(step.lane);
    ServerMetrics::LaneEvents& events = env_.metrics.lane(step.lane);
    if (!lane.TryEnter()) {
      if (step.when_full || !step.committed) events.full.Add();
      if (step.when_full) {
        next = RunHandler(step.when_full, writer, request);
        co_return StepOutcome::kRan;
      }
      if (!step.committed) co_return StepOutcome::kRefused;
      lane.EnterBeyondBound();
    }
    const auto queued_at = std::chrono::steady_clock::now();
    // The socket stays open until the step comes back, so the descriptor is this client's.
    const int descriptor = stream_.socket().native_handle();
    const auto watch = std::make_shared<LeaveWatch>();
    WatchForLeave(watch);
    StepOutcome outcome = StepOutcome::kRan;
    bool turn = false;  // woken from a wait for reply room: the step goes before the other waiters
    for (;;) {
      bool held_back = false;
      co_await asio::co_spawn(
          lane.pool(),
          [&]() -> asio::awaitable<void> {
            lane.Start();
            const auto waited = std::chrono::steady_clock::now() - queued_at;
            if (!step.committed && waited > lane.figures().max_wait) {
              events.waited_too_long.Add();
              outcome = StepOutcome::kRefused;
            } else if (!step.committed &&
                       (watch->left.load(std::memory_order_acquire) || PeerHasLeft(descriptor))) {
              events.client_left.Add();
              outcome = StepOutcome::kClientGone;
            } else if (!step.committed && !env_.replies.TryStart(turn)) {
              lane.StepBack();
              held_back = true;
              co_return;
            } else {
              turn = false;  // taken by TryStart
              next = RunHandler(step.step, writer, request);
              reply.Cover(writer.body().size());
            }
            events.wait.Observe(waited);
            if (turn) env_.replies.PassTurn();
            turn = false;
            lane.Leave();
            co_return;
          },
          asio::use_awaitable);
      if (!held_back) break;
      if (co_await WaitForReplyRoom(*watch, queued_at + lane.figures().max_wait, turn)) {
        turn = true;
        continue;
      }
      lane.Drop();
      if (watch->left || PeerHasLeft(descriptor)) {
        events.client_left.Add();
        outcome = StepOutcome::kClientGone;
      } else {
        events.waited_too_long.Add();
        outcome = StepOutcome::kRefused;
      }
      break;
    }
    watch->over = true;
    if (watch->waiting) {
      error_code ignored;
      stream_.socket().cancel(ignored);
    }
    co_return outcome;
  }

  // Waits on this thread until the reply budget wakes this step (true), or until the deadline
  // passes or the client leaves (false). A step that was woken before goes back to the head of
  // the queue.
  asio::awaitable<bool> WaitForReplyRoom(LeaveWatch& watch,
                                         std::chrono::steady_clock::time_point deadline,
                                         bool first) {
    asio::steady_timer timer(stream_.get_executor(), deadline);
    ReplyBudget::Wait wait(env_.replies, timer, first);
    watch.room_wait = &timer;
    if (!watch.left.load(std::memory_order_relaxed)) co_await timer.async_wait(kNoThrow);
    watch.room_wait = nullptr;
    co_return wait.End();
  }

  // Watches the socket while a step waits for or runs on its lane. A client that closes gives
  // its place in the connection count back at once, and its socket is shut down (closed when the
  // step comes back). Bytes of a next request mean the client is still there: the watch ends.
  void WatchForLeave(const std::shared_ptr<LeaveWatch>& watch) {
    watch->waiting = true;
    stream_.socket().async_wait(asio::socket_base::wait_read, [this, watch](const error_code& ec) {
      watch->waiting = false;
      // Once over, the connection may be gone: nothing of it is touched.
      if (ec || watch->over) return;
      if (!PeerHasLeft(stream_.socket().native_handle())) return;
      watch->left.store(true, std::memory_order_release);
      entry_->ClientLeft();
      if (watch->room_wait != nullptr) watch->room_wait->cancel();
      error_code ignored;
      stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    });
  }

  // The WebSocket keeps the socket and any bytes read after the request, nothing else.
  void HandOver(std::string key, WebSocketCallbacks callbacks) {
    const auto leftover = buffer_.cdata();
    std::string early(static_cast<const char*>(leftover.data()), leftover.size());
    stream_.expires_never();
    ServeWebSocket(stream_.release_socket(), std::move(key), std::move(early), std::move(callbacks),
                   env_.options, env_.websockets, env_.metrics.websockets_too_slow);
  }

  // The reply to a request that could not be read whole: a refusal when the client broke a rule
  // of the protocol or a limit, nothing when it left or ran out of time.
  asio::awaitable<void> RefuseUnreadable(const error_code& ec) {
    if (ec == beast_http::error::header_limit || ec == beast_http::error::buffer_overflow) {
      co_await Refuse(431, "Request Header Fields Too Large");
    } else if (ec == beast_http::error::body_limit) {
      co_await Refuse(413, "Request Entity Too Large");
    } else if (IsConnectionEnd(ec)) {
      Close();
    } else {
      co_await Refuse(400, "Bad Request");
    }
  }

  asio::awaitable<void> Refuse(int status, std::string_view message) {
    entry_->Busy();
    ResponseWriter writer = status == 503 ? ServiceUnavailable() : ResponseWriter();
    if (status != 503) PlainError(writer, message, status);
    const WireReply response =
        ToWireReply(std::move(writer), {11, false, false}, std::chrono::system_clock::now());
    CountRequest(-1, status);
    if (co_await Write(response)) {
      co_await LingerAndClose();
    } else {
      Close();
    }
  }

  // Most replies fit in the socket's send buffer: they go out at once, head and body in one
  // call, with no time-out armed and no suspension. The rest of a reply that does not fit is
  // written asynchronously, within the write time-out.
  asio::awaitable<bool> Write(const WireReply& reply) {
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(
        std::array{asio::buffer(reply.head), asio::buffer(reply.body)});
    if (writes_without_waiting_) {
      error_code ec;
      while (beast::buffer_bytes(rest) > 0) {
        rest.consume(stream_.socket().write_some(rest, ec));
        if (ec) break;
      }
      if (!ec) co_return true;
      if (ec != asio::error::would_block) co_return false;
    }
    stream_.expires_after(env_.options.write_timeout);
    auto [ec, bytes] = co_await asio::async_write(stream_, rest, kNoThrow);
    co_return !ec;
  }

  asio::awaitable<bool> WriteContinue() {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(env_.options.write_timeout);
    auto [ec, bytes] = co_await asio::async_write(
        stream_, asio::buffer(kContinue.data(), kContinue.size()), kNoThrow);
    co_return !ec;
  }

  // Ends the sending side, then reads and drops what the client still sends, for a bounded
  // time and amount, so that its last request's bytes do not turn the close into a reset.
  asio::awaitable<void> LingerAndClose() {
    error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    std::size_t drained = 0;
    while (drained < kLingerBytes) {
      buffer_.clear();
      auto [ec, bytes] = co_await stream_.async_read_some(buffer_.prepare(kDrainChunk), kNoThrow);
      if (ec) break;
      drained += bytes;
    }
    Close();
  }

  // A request answered by route (Request::route; -1 for a refusal before any route), its reply
  // ready to write at ready.
  void CountRequest(
      int route, int status,
      std::chrono::steady_clock::time_point ready = std::chrono::steady_clock::now()) {
    env_.metrics.CountRequest(route, method_, status, ready - started_);
  }

  void Close() {
    error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  const ConnectionEnvironment& env_;
  beast::tcp_stream stream_;
  // The wait of a kept-alive connection for its next request, shared with the idle timer's
  // handler, which may run after the connection is gone.
  struct IdleWait {
    bool over = false;     // the connection is gone or handed over
    bool armed = false;    // the timer is set
    bool waiting = false;  // the wait is under way, since since
    std::chrono::steady_clock::time_point since;
  };
  const std::shared_ptr<IdleWait> idle_ = std::make_shared<IdleWait>();
  asio::steady_timer idle_timer_;
  std::chrono::steady_clock::time_point read_deadline_;  // for the request being read
  beast::flat_buffer buffer_;
  std::string remote_addr_;
  bool writes_without_waiting_ = false;                  // the socket is in non-blocking mode
  std::chrono::steady_clock::time_point last_reply_at_;  // when the last reply began to go out
  std::chrono::steady_clock::time_point started_;  // when the current request's first byte came
  std::string method_;                             // the current request's, once its header is read
  // Last, so that it leaves the registry, and can no longer be chosen, before the stream goes.
  const std::shared_ptr<ConnectionRegistry::Entry> entry_;
  bool chosen_before_start_ = false;
};

}  // namespace

asio::awaitable<void> ServeConnection(const ConnectionEnvironment& environment,
                                      asio::ip::tcp::socket socket,
                                      std::shared_ptr<ConnectionRegistry::Entry> entry) {
  Connection connection(environment, std::move(socket), std::move(entry));
  co_await connection.Serve();
}

asio::awaitable<void> TurnAway(asio::ip::tcp::socket socket) {
  static constexpr std::string_view kReply =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\nRetry-After: 1\r\nContent-Length: 20\r\n"
      "Connection: close\r\n\r\nService Unavailable\n";
  co_await asio::async_write(socket, asio::buffer(kReply.data(), kReply.size()), kNoThrow);
  error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace tovarel::http
