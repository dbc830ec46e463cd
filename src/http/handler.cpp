#include "http/handler.hpp"

#include <memory>
#include <utility>

namespace tovarel::http {

Handler OnLane(Lane lane, Handler handler) {
  if (lane == Lane::kInline) return handler;
  auto shared = std::make_shared<const Handler>(std::move(handler));
  return [lane, shared](ResponseWriter&, Request& r) { r.lane_work = LaneWork{lane, shared}; };
}

void ServeInPlace(const Handler& handler, ResponseWriter& w, Request& r) {
  handler(w, r);
  while (r.lane_work) {
    const auto work = std::move(*r.lane_work);
    r.lane_work.reset();
    (*work.handler)(w, r);
  }
}

}  // namespace tovarel::http
