#include "http/server/websocket_session.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "base/logger.hpp"
#include "http/server/keep_alive.hpp"

namespace tovarel::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// A socket bound to its io_context's own executor rather than the polymorphic one: Beast's stream
// keeps an executor in its socket and in its timer, and the polymorphic ones cost an idle page
// about 340 bytes.
using PageSocket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

// The connections are served by io_contexts of one thread each.
PageSocket OnOwnContext(tcp::socket socket) {
  auto& context = static_cast<asio::io_context&>(socket.get_executor().context());
  PageSocket page(context.get_executor());
  error_code ec;
  const auto endpoint = socket.local_endpoint(ec);
  if (ec) return page;
  const auto handle = socket.release(ec);
  if (ec) return page;
  page.assign(endpoint.protocol(), handle, ec);
  if (ec) ::close(handle);
  return page;
}

// The header of a whole, unmasked text frame of the given length, as a server sends it.
struct FrameHead {
  std::array<unsigned char, 10> bytes{};
  std::size_t size = 0;
};

FrameHead TextFrameHead(std::size_t length) {
  FrameHead head;
  head.bytes[0] = 0x81;  // FIN, text
  if (length < 126) {
    head.bytes[1] = static_cast<unsigned char>(length);
    head.size = 2;
  } else if (length <= 0xffff) {
    head.bytes[1] = 126;
    head.size = 4;
  } else {
    head.bytes[1] = 127;
    head.size = 10;
  }
  for (std::size_t i = head.size; i > 2; --i, length >>= 8) {
    head.bytes[i - 1] = static_cast<unsigned char>(length & 0xff);
  }
  return head;
}

// Incoming messages nobody reads land here: one buffer per I/O thread, whose content is never
// looked at.
std::array<char, 4096>& DiscardBuffer() {
  thread_local std::array<char, 4096> buffer;
  return buffer;
}

class ServedWebSocket final : public WebSocket,
                              public std::enable_shared_from_this<ServedWebSocket> {
 public:
  ServedWebSocket(PageSocket socket, WebSocketCallbacks callbacks, const ServerOptions& options,
                  ConnectionCount& websockets, metrics::Counter& too_slow)
      : ws_(std::move(socket)),
        on_message_(std::move(callbacks.on_message)),
        on_end_(std::move(callbacks.on_end)),
        options_(options),
        websockets_(websockets),
        too_slow_(too_slow) {}

  ~ServedWebSocket() override { websockets_.Remove(); }

  void Start(const std::string& key, const std::string& leftover,
             WebSocketCallbacks::OnOpen on_open) {
    // Dead peers of idle pages are found by keep-alive probes; a stalled write by the send path.
    ApplyKeepAlive(ws_.next_layer().native_handle(), SpreadKeepAlive());
    ws_.read_message_max(options_.websocket_max_message_bytes);
    ws_.auto_fragment(false);
    ws_.text(true);
    ws_.set_option(websocket::stream_base::timeout{options_.write_timeout,
                                                   websocket::stream_base::none(), false});
    error_code ec;
    ws_.next_layer().non_blocking(true, ec);
    raw_writes_ = !ec;
    ws_.control_callback(
        [this](websocket::frame_type kind, beast::string_view) { OnControl(kind); });
    // The request was read by the HTTP side; the handshake is answered from the part of it that
    // matters, followed by whatever the client sent after it.
    auto handshake = std::make_shared<std::string>(
        "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
        key + "\r\n\r\n" + leftover);
    // on_open lives in the handshake's handler: once called, it is let go rather than kept for the
    // connection's whole life.
    ws_.async_accept(asio::buffer(*handshake),
                     [self = shared_from_this(), handshake, on_open = std::move(on_open)](
                         error_code ec) { self->OnAccepted(ec, on_open); });
  }

  bool Send(std::shared_ptr<const std::string> text) override {
    if (ended_.load(std::memory_order_relaxed)) return false;
    RunOnOwnThread([self = shared_from_this(), text = std::move(text)]() mutable {
      self->SendOnOwnThread(std::move(text));
    });
    return true;
  }

  void Close() override {
    RunOnOwnThread([self = shared_from_this()] { self->CloseSocket(); });
  }

  void CloseWithCode(std::uint16_t code) override {
    if (!OnOwnThread()) {
      RunOnOwnThread([self = shared_from_this(), code] { self->CloseWithCode(code); });
      return;
    }
    if (!open_) return;
    open_ = false;
    DropUnsent();
    close_code_ = code;
    if (!writing_) SendCloseFrame();
  }

  bool SendOnOwnThread(std::shared_ptr<const std::string> text) override {
    if (!open_ || !text) return false;
    if (writing_ && Clock::now() - write_started_ > options_.write_timeout) {
      CloseAsTooSlow("its write took too long");
      return false;
    }
    if (queue_.size() - head_ + 1 > options_.websocket_queue_messages ||
        queued_bytes_ + text->size() > options_.websocket_queue_bytes) {
      CloseAsTooSlow("its queue is full");
      return false;
    }
    queued_bytes_ += text->size();
    queue_.push_back(std::move(text));
    if (!writing_) WriteNext();
    return true;
  }

  void RunOnOwnThread(std::function<void()> work) override {
    asio::post(ws_.get_executor(), std::move(work));
  }

  void WhenWritten(std::function<void()> work) override {
    if (!open_) return;
    if (!writing_) {
      RunOnOwnThread(std::move(work));
      return;
    }
    when_written_ = std::make_unique<std::function<void()>>(std::move(work));
  }

  const void* own_thread() const override {
    return &const_cast<ServedWebSocket*>(this)->ws_.get_executor().context();
  }

 private:
  bool OnOwnThread() { return ws_.get_executor().running_in_this_thread(); }

  void OnAccepted(error_code ec, const WebSocketCallbacks::OnOpen& on_open) {
    if (ec) {
      End();
      return;
    }
    open_ = opened_ = true;
    if (on_open) Call([&] { on_open(shared_from_this()); });
    Read();
  }

  void Read() {
    auto done = [self = shared_from_this()](error_code ec, std::size_t) { self->OnRead(ec); };
    if (on_message_) {
      if (!message_) message_ = std::make_unique<beast::flat_buffer>();
      ws_.async_read(*message_, std::move(done));
    } else {
      ws_.async_read_some(asio::buffer(DiscardBuffer()), std::move(done));
    }
  }

  void OnRead(error_code ec) {
    if (ec) {
      End();
      return;
    }
    if (on_message_) {
      const auto data = message_->cdata();
      const std::string_view message(static_cast<const char*>(data.data()), data.size());
      Call([&] { on_message_(*this, message); });
      message_->consume(message_->size());
      message_->shrink_to_fit();
    }
    Read();
  }

  // Writes the queue from its head. Until the peer sends a control frame, frames go straight to
  // the socket: each that the socket takes whole is written at once, and the rest of one it takes
  // in part is written asynchronously while the queue waits. From then on Beast writes them.
  void WriteNext() {
    writing_ = true;
    write_started_ = Clock::now();
    if (!raw_writes_) {
      ws_.async_write(
          asio::buffer(*queue_[head_]),
          [self = shared_from_this()](error_code ec, std::size_t) { self->OnWritten(ec); });
      return;
    }
    while (head_ < queue_.size()) {
      // Beast has begun to close on its own, answering a fault of the peer: nothing may follow.
      if (!ws_.is_open()) {
        writing_ = open_ = false;
        ForgetQueue();
        return;
      }
      const std::string& text = *queue_[head_];
      const FrameHead head = TextFrameHead(text.size());
      error_code ec;
      const std::size_t sent = ws_.next_layer().write_some(
          std::array{asio::buffer(head.bytes.data(), head.size), asio::buffer(text)}, ec);
      if (ec && ec != asio::error::would_block) {
        OnWritten(ec);
        return;
      }
      if (sent < head.size + text.size()) {
        WriteRest(head, sent);
        return;
      }
      PopFront();
    }
    writing_ = false;
    QueueWritten();
  }

  // The part of the front frame the socket did not take. Its payload stays in the queue; what is
  // left of its header is kept by the write.
  void WriteRest(const FrameHead& head, std::size_t sent) {
    const auto* head_bytes = reinterpret_cast<const char*>(head.bytes.data());
    auto head_rest = std::make_shared<const std::string>(head_bytes + std::min(sent, head.size),
                                                         head_bytes + head.size);
    const std::size_t text_sent = sent > head.size ? sent - head.size : 0;
    asio::async_write(
        ws_.next_layer(),
        std::array{asio::buffer(*head_rest), asio::buffer(*queue_[head_]) + text_sent},
        [self = shared_from_this(), head_rest](error_code ec, std::size_t) {
          self->OnWritten(ec);
        });
  }

  void OnWritten(error_code ec) {
    writing_ = false;
    if (ec || ended_) {
      CloseSocket();
      ForgetQueue();
      return;
    }
    PopFront();
    if (head_ < queue_.size()) {
      WriteNext();
      return;
    }
    QueueWritten();
  }

  void PopFront() {
    queued_bytes_ -= queue_[head_]->size();
    queue_[head_].reset();
    ++head_;
  }

  void QueueWritten() {
    ForgetQueue();
    if (close_code_ != 0) {
      SendCloseFrame();
    } else if (auto work = std::exchange(when_written_, nullptr); work && open_) {
      RunOnOwnThread(std::move(*work));
    }
  }

  // A ping or a close from the peer: Beast answers it itself, so from here on Beast writes every
  // frame, queued behind its answer. A connection whose frame is partly written is closed
  // instead, since the answer would land inside that frame.
  void OnControl(websocket::frame_type kind) {
    if (kind == websocket::frame_type::pong || !raw_writes_) return;
    raw_writes_ = false;
    if (writing_) CloseSocket();
  }

  // Messages queued but not yet being written.
  void DropUnsent() {
    const std::size_t keep = writing_ ? head_ + 1 : head_;
    for (std::size_t i = keep; i < queue_.size(); ++i) queued_bytes_ -= queue_[i]->size();
    queue_.resize(keep);
  }

  void ForgetQueue() {
    queue_.clear();
    queue_.shrink_to_fit();
    head_ = 0;
    queued_bytes_ = 0;
  }

  // The read that is always pending takes the peer's answer, and ends the connection.
  void SendCloseFrame() {
    ws_.async_close(websocket::close_reason(close_code_),
                    [self = shared_from_this()](error_code ec) {
                      if (ec) self->CloseSocket();
                    });
  }

  void CloseAsTooSlow(const char* why) {
    Log("websocket: closing a slow connection:", why);
    too_slow_.Add();
    CloseSocket();
  }

  // The read and any write in progress fail, and End follows from the read.
  void CloseSocket() {
    open_ = false;
    error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().close(ignored);
  }

  void End() {
    CloseSocket();
    if (ended_.exchange(true)) return;
    // A write still in progress points into the front message: it goes when the write completes.
    if (!writing_) ForgetQueue();
    if (opened_ && on_end_) Call([&] { on_end_(*this); });
  }

  // A callback that throws is logged and ends nothing else.
  template <class F>
  void Call(F&& f) {
    try {
      f();
    } catch (const std::exception& error) {
      Log("websocket: callback failed:", error.what());
    } catch (...) {
      Log("websocket: callback failed: unknown exception");
    }
  }

  websocket::stream<PageSocket> ws_;
  WebSocketCallbacks::OnMessage on_message_;
  WebSocketCallbacks::OnEnd on_end_;
  const ServerOptions& options_;
  ConnectionCount& websockets_;
  metrics::Counter& too_slow_;
  std::unique_ptr<beast::flat_buffer> message_;          // only for connections that read messages
  std::unique_ptr<std::function<void()>> when_written_;  // only while a page catches up
  std::vector<std::shared_ptr<const std::string>> queue_;  // queue_[head_] is being written
  std::size_t head_ = 0;
  std::size_t queued_bytes_ = 0;
  Clock::time_point write_started_;
  bool writing_ = false;
  bool raw_writes_ = false;       // frames go straight to the socket (see WriteNext)
  std::uint16_t close_code_ = 0;  // a close frame to send once the write in progress is done
  bool open_ = false;             // accepting messages
  bool opened_ = false;           // the handshake succeeded
  std::atomic<bool> ended_{false};
};

}  // namespace

void ServeWebSocket(tcp::socket socket, std::string key, std::string leftover,
                    WebSocketCallbacks callbacks, const ServerOptions& options,
                    ConnectionCount& websockets, metrics::Counter& too_slow) {
  auto on_open = std::move(callbacks.on_open);
  auto session = std::make_shared<ServedWebSocket>(
      OnOwnContext(std::move(socket)), std::move(callbacks), options, websockets, too_slow);
  session->Start(key, leftover, std::move(on_open));
}

}  // namespace tovarel::http
