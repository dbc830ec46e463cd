#include "middleware/response_headers.hpp"

#include <utility>

namespace tovarel {
http::Handler NoStore(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    w.Header().Set("Cache-Control", "no-store");
    next(w, r);
  };
}

http::Handler NoReferrer(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    w.Header().Set("Referrer-Policy", "no-referrer");
    next(w, r);
  };
}

http::Handler NoReferrerForSubmissions(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (!http::IsGetOrHead(r)) w.Header().Set("Referrer-Policy", "no-referrer");
    next(w, r);
  };
}

}  // namespace tovarel
