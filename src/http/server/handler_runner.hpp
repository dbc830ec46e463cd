#pragma once

#include "http/handler.hpp"

namespace tovarel::http {

// Runs the handler into w and gives what it returned. Nothing escapes: a handler that throws
// leaves w holding the plain-text 500 "Internal Server Error" reply, whatever it had written,
// with one log line giving the exception's text, and gives Done, whatever the handler meant to
// do next.
Next RunHandler(const Handler& handler, ResponseWriter& w, Request& request) noexcept;

}  // namespace tovarel::http
