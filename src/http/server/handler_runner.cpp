/*
 * Calls the handler and turns anything it throws into a finished 500 reply, so the caller gets a
 * Next and a filled writer either way.
 */
#include "http/server/handler_runner.hpp"

#include <exception>
#include <string>

#include "base/logger.hpp"
#include "http/plain_error.hpp"

namespace tovarel::http {
namespace {

Next AnswerInternalError(ResponseWriter& w, const Request& request, const std::string& what) {
  Log("http: handler failed serving", request.remote_addr + ":", what);
  w = ResponseWriter();
  PlainError(w, "Internal Server Error", 500);
  return Done();
}

}  // namespace

Next RunHandler(const Handler& handler, ResponseWriter& w, Request& request) noexcept {
  try {
    return handler(w, request);
  } catch (const std::exception& error) {
    return AnswerInternalError(w, request, error.what());
  } catch (...) {
    // Reached for thrown values not derived from std::exception, which have no text to log.
    return AnswerInternalError(w, request, "unknown exception");
  }
}

}  // namespace tovarel::http
