#pragma once

#include <functional>

#include "http/lane.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace tovarel::http {

// Answers a request through the writer. Runs on the lane its route names (see OnLane).
using Handler = std::function<void(ResponseWriter&, Request&)>;

// A guard: wraps a handler and gives a handler. Guards run inline and decide before any hand-off.
using Middleware = std::function<Handler(Handler)>;

// The handler that runs handler on lane: called on the I/O thread, it only records the hand-off in
// the request, and the server then runs handler on that lane's pool with the same writer and
// request. Placed innermost, inside the guards, so that a refusal never leaves the I/O thread.
// kInline gives handler back as it is.
Handler OnLane(Lane lane, Handler handler);

// Runs handler and then, on the calling thread, whatever it handed to a lane. For callers outside
// the server: tests, benchmarks.
void ServeInPlace(const Handler& handler, ResponseWriter& w, Request& r);

}  // namespace tovarel::http
