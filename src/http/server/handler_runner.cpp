#include "http/server/handler_runner.hpp"

#include <exception>
#include <string>

#include "base/logger.hpp"
#include "http/plain_error.hpp"
#include "http/websocket.hpp"

namespace tovarel::http {
namespace {

void AnswerInternalError(ResponseWriter& w, Request& request, const std::string& what) {
  request.lane_work.reset();
  TakeWebSocketUpgrade(request);
  Log("http: handler failed serving", request.remote_addr + ":", what);
  w = ResponseWriter();
  PlainError(w, "Internal Server Error", 500);
}

}  // namespace

void RunHandler(const Handler& handler, ResponseWriter& w, Request& request) noexcept {
  try {
    handler(w, request);
  } catch (const std::exception& error) {
    AnswerInternalError(w, request, error.what());
  } catch (...) {
    AnswerInternalError(w, request, "unknown exception");
  }
}

}  // namespace tovarel::http
