#pragma once

#include "http/handler.hpp"

namespace tovarel::http {

// Runs the handler into w. Nothing escapes: a handler that throws leaves w holding the plain-text
// 500 "Internal Server Error" reply, whatever it had written, with one log line giving the
// exception's text, and whatever it asked for next (a lane, an upgrade) is dropped.
void RunHandler(const Handler& handler, ResponseWriter& w, Request& request) noexcept;

}  // namespace tovarel::http
