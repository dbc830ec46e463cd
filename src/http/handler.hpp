#pragma once

#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

#include "http/lane.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "http/websocket.hpp"

namespace tovarel::http {

class Next;

// Answers a request through the writer and says what runs next. A callable that returns nothing
// has written its whole reply when it returns; one that returns a Next hands the server what
// follows: work on a lane, or an upgrade to WebSocket.
class Handler {
 public:
  Handler() = default;
  template <class F>
  requires(!std::same_as<std::decay_t<F>, Handler>) &&
      std::invocable<const std::decay_t<F>&, ResponseWriter&, Request&> Handler(
          F&& callable);  // NOLINT(google-explicit-constructor): any handler-shaped callable

  Next operator()(ResponseWriter& w, Request& r) const;
  explicit operator bool() const { return static_cast<bool>(run_); }

 private:
  std::function<Next(ResponseWriter&, Request&)> run_;
};

// What the server does once a handler returns: send the reply, run a further step on a lane, or
// upgrade to WebSocket. Made by Done, RunOn, RunCommitted and Upgrade below; nothing else carries
// it, and the server follows the Next it is given, step after step.
class [[nodiscard]] Next {
 public:
  struct Hop {
    Lane lane = Lane::kInline;
    Handler step;
    Handler when_full;
    bool committed = false;
  };

  Next() = default;  // Done
  explicit Next(Hop hop) : what_(std::move(hop)) {}
  explicit Next(WebSocketCallbacks upgrade) : what_(std::move(upgrade)) {}

  bool IsDone() const { return std::holds_alternative<std::monostate>(what_); }
  Hop* hop() { return std::get_if<Hop>(&what_); }
  const Hop* hop() const { return std::get_if<Hop>(&what_); }
  WebSocketCallbacks* upgrade() { return std::get_if<WebSocketCallbacks>(&what_); }

 private:
  std::variant<std::monostate, Hop, WebSocketCallbacks> what_;
};

// The reply in the writer is complete: send it.
inline Next Done() { return Next(); }

// Runs step on lane's pool with the same writer and request, then follows what step returns.
// Nothing has been changed yet, so the step may be turned down: when the lane is full, when_full
// runs in its place on this thread if one is given, and otherwise the reply is 503 with
// Retry-After; a step that waited longer than the lane allows is answered 503 too, and one whose
// client has left is dropped with the connection.
inline Next RunOn(Lane lane, Handler step, Handler when_full = {}) {
  return Next(Next::Hop{lane, std::move(step), std::move(when_full), false});
}

// The same for a step that follows a committed change: it always runs, however long it waits and
// whether or not its client is still there, so that the rest of the request is never lost. When
// the lane is full, when_full runs in its place if one is given; otherwise the step is queued
// beyond the lane's bound, which the bounded lanes in front of it keep finite.
inline Next RunCommitted(Lane lane, Handler step, Handler when_full = {}) {
  return Next(Next::Hop{lane, std::move(step), std::move(when_full), true});
}

// Turns the connection into a WebSocket served with callbacks, once the server has completed the
// handshake of the request (which passed CheckWebSocketHandshake). Nothing written to the writer
// is sent.
inline Next Upgrade(WebSocketCallbacks callbacks) { return Next(std::move(callbacks)); }

// A guard: wraps a handler and gives a handler. Guards run inline and decide before any hop; a
// guard that lets the request through returns what the handler it wraps returns.
using Middleware = std::function<Handler(Handler)>;

// Runs handler and then, on the calling thread, every step it hands on, lanes or not; an upgrade
// is not made. For callers outside the server: tests, benchmarks.
void ServeInPlace(const Handler& handler, ResponseWriter& w, Request& r);

template <class F>
requires(!std::same_as<std::decay_t<F>, Handler>) &&
    std::invocable<const std::decay_t<F>&, ResponseWriter&, Request&> Handler::Handler(
        F&& callable) {
  using Result = std::invoke_result_t<const std::decay_t<F>&, ResponseWriter&, Request&>;
  if constexpr (std::is_void_v<Result>) {
    run_ = [callable = std::forward<F>(callable)](ResponseWriter& w, Request& r) {
      callable(w, r);
      return Done();
    };
  } else {
    static_assert(std::is_same_v<Result, Next>, "a handler returns nothing or a Next");
    run_ = std::forward<F>(callable);
  }
}

inline Next Handler::operator()(ResponseWriter& w, Request& r) const { return run_(w, r); }

}  // namespace tovarel::http
