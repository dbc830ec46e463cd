/*
 * Each function moves the given handler into a closure that sets one header and then returns that
 * handler's own result, so the wrappers can be nested.
 */
#include "middleware/response_headers.hpp"

#include <utility>

namespace tovarel {
http::Handler NoStore(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) -> http::Next {
    w.Header().Set("Cache-Control", "no-store");
    return next(w, r);
  };
}

http::Handler NoReferrer(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) -> http::Next {
    w.Header().Set("Referrer-Policy", "no-referrer");
    return next(w, r);
  };
}

http::Handler NoReferrerForSubmissions(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) -> http::Next {
    // The method is checked per request; a GET leaves the policy for the page renderer to decide.
    if (!http::IsGetOrHead(r)) w.Header().Set("Referrer-Policy", "no-referrer");
    return next(w, r);
  };
}

}  // namespace tovarel
