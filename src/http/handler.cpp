#include "http/handler.hpp"

namespace tovarel::http {

void ServeInPlace(const Handler& handler, ResponseWriter& w, Request& r) {
  Next next = handler(w, r);
  while (const Next::Hop* hop = next.hop()) {
    const Handler step = hop->step;  // the step's Next replaces the one that holds it
    next = step(w, r);
  }
}

}  // namespace tovarel::http
