#pragma once

#include "http/handler.hpp"

namespace tovarel::http {

// Runs the handler and gives its buffered reply. Nothing escapes: a handler that throws gives the
// plain-text 500 "Internal Server Error" reply, whatever it had written, and one log line with the
// exception's text.
ResponseWriter RunHandler(const Handler& handler, Request& request) noexcept;

}  // namespace tovarel::http
