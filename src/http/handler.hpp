#pragma once

#include <functional>

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace tovarel::http {

// Runs on a worker thread and may block; it answers through the writer.
using Handler = std::function<void(ResponseWriter&, Request&)>;

// A guard: wraps a handler and gives a handler.
using Middleware = std::function<Handler(Handler)>;

}  // namespace tovarel::http
