#include "http/server/handler_runner.hpp"

#include <exception>
#include <string>

#include "helpers/logger.hpp"
#include "http/plain_error.hpp"
#include "http/server/connection_take_over.hpp"

namespace tovarel::http {
namespace {

ResponseWriter InternalError(Request& request, const std::string& what) {
  PopConnectionTakeOver(request);
  Log("http: handler failed serving", request.remote_addr + ":", what);
  ResponseWriter failed;
  PlainError(failed, "Internal Server Error", 500);
  return failed;
}

}  // namespace

ResponseWriter RunHandler(const Handler& handler, Request& request) noexcept {
  try {
    ResponseWriter w;
    handler(w, request);
    return w;
  } catch (const std::exception& error) {
    return InternalError(request, error.what());
  } catch (...) {
    return InternalError(request, "unknown exception");
  }
}

}  // namespace tovarel::http
