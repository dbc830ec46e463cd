/*
 * Counts requests in two flat arrays sized at construction, so counting allocates nothing.
 * CountRequest reduces route, method and status to slot numbers and adds to one histogram and one
 * counter. RequestCounts and RequestDurations walk the same arrays with the same index arithmetic,
 * turn slots back into labels and skip those still at zero.
 */
#include "http/server/server_metrics.hpp"

#include <algorithm>
#include <utility>

namespace tovarel::http {
namespace {

std::size_t MethodSlot(std::string_view method) {
  constexpr auto& kMethods = ServerMetrics::kMethods;
  // The search leaves out the last entry, so a method it does not find gets that entry's index, 7,
  // "OTHER". The match is case-sensitive: "get" lands there too.
  const auto found = std::find(kMethods.begin(), kMethods.end() - 1, method);
  return static_cast<std::size_t>(found - kMethods.begin());
}

// kStatuses is in increasing order; a status not listed takes its class's slot after them.
std::size_t StatusSlot(int status) {
  constexpr auto& kStatuses = ServerMetrics::kStatuses;
  const auto found = std::lower_bound(kStatuses.begin(), kStatuses.end(), status);
  if (found != kStatuses.end() && *found == status) {
    return static_cast<std::size_t>(found - kStatuses.begin());
  }
  // The clamp keeps odd values inside the array: 0 counts as 1xx and 700 as 5xx. Status 418 is
  // unlisted, so it takes slot 31 + 3 = 34.
  const int status_class = std::clamp(status / 100, 1, 5);
  return kStatuses.size() + static_cast<std::size_t>(status_class - 1);
}

std::string StatusLabel(std::size_t slot) {
  constexpr auto& kStatuses = ServerMetrics::kStatuses;
  if (slot < kStatuses.size()) return std::to_string(kStatuses[slot]);
  // Undoes StatusSlot: slot 34 gives 34 - 31 + 1 = 4, so "4xx".
  return std::to_string(slot - kStatuses.size() + 1) + "xx";
}

// The slots follow the order of kLanes; kInline shares slot 0 with kBlocking.
std::size_t LaneSlot(Lane lane) {
  switch (lane) {
    case Lane::kCpu:
      return 1;
    case Lane::kMail:
      return 2;
    case Lane::kInline:
    case Lane::kBlocking:
      break;
  }
  return 0;
}

}  // namespace

// The extra route slot is for kNoRoute. Both array sizes read route_names_, so it must stay
// declared before the arrays.
ServerMetrics::ServerMetrics(std::vector<std::string> route_names)
    : route_names_(std::move(route_names)),
      durations_(
          std::make_unique<metrics::Histogram[]>((route_names_.size() + 1) * kMethods.size())),
      counts_(std::make_unique<metrics::Counter[]>((route_names_.size() + 1) * kMethods.size() *
                                                   kStatusSlots)) {}

std::size_t ServerMetrics::RouteSlot(int route) const {
  if (route < 0 || static_cast<std::size_t>(route) >= route_names_.size()) {
    return route_names_.size();
  }
  return static_cast<std::size_t>(route);
}

std::string_view ServerMetrics::RouteName(std::size_t slot) const {
  // The view points into route_names_, so labels handed out are valid only as long as this object.
  return slot < route_names_.size() ? std::string_view(route_names_[slot]) : kNoRoute;
}

void ServerMetrics::CountRequest(int route, std::string_view method, int status,
                                 std::chrono::nanoseconds elapsed) {
  // For route 2, POST and 404, the series is 2 * 8 + 2 = 18 and the counter 18 * 36 + 14 = 662.
  const std::size_t series = RouteSlot(route) * kMethods.size() + MethodSlot(method);
  durations_[series].Observe(elapsed);
  counts_[series * kStatusSlots + StatusSlot(status)].Add();
}

ServerMetrics::LaneEvents& ServerMetrics::lane(Lane lane) { return lanes_[LaneSlot(lane)]; }
const ServerMetrics::LaneEvents& ServerMetrics::lane(Lane lane) const {
  return lanes_[LaneSlot(lane)];
}

std::vector<ServerMetrics::RequestCount> ServerMetrics::RequestCounts() const {
  std::vector<RequestCount> counted;
  for (std::size_t route = 0; route <= route_names_.size(); ++route) {
    for (std::size_t method = 0; method < kMethods.size(); ++method) {
      for (std::size_t status = 0; status < kStatusSlots; ++status) {
        const std::size_t slot = (route * kMethods.size() + method) * kStatusSlots + status;
        // Read once, so the value tested is the value reported even if requests are counted
        // meanwhile.
        if (const std::uint64_t count = counts_[slot].Value(); count != 0) {
          counted.push_back({RouteName(route), kMethods[method], StatusLabel(status), count});
        }
      }
    }
  }
  return counted;
}

std::vector<ServerMetrics::RequestTimes> ServerMetrics::RequestDurations() const {
  std::vector<RequestTimes> timed;
  for (std::size_t route = 0; route <= route_names_.size(); ++route) {
    for (std::size_t method = 0; method < kMethods.size(); ++method) {
      auto seconds = durations_[route * kMethods.size() + method].Read();
      if (seconds.count != 0)
        timed.push_back({RouteName(route), kMethods[method], std::move(seconds)});
    }
  }
  return timed;
}

}  // namespace tovarel::http
