#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/lane.hpp"
#include "metrics/counter.hpp"
#include "metrics/histogram.hpp"

namespace tovarel::http {

// What the server counts as it serves, for the metrics page: plain counters and histograms, so
// that counting takes no lock and no look-up by name. The labels are bounded: a request is
// counted under the pattern of the route that answered it (or kNoRoute), one of kMethods and one
// of the statuses listed here (or its class, "2xx" and so on, for any other).
class ServerMetrics {
 public:
  static constexpr std::string_view kNoRoute = "(none)";
  static constexpr std::array<std::string_view, 8> kMethods = {
      "GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "OTHER"};
  static constexpr std::array<int, 31> kStatuses = {
      101, 200, 201, 204, 206, 301, 302, 303, 304, 307, 308, 400, 401, 403, 404, 405,
      408, 409, 412, 413, 414, 415, 416, 422, 429, 431, 500, 501, 502, 503, 504};
  static constexpr std::array<Lane, 3> kLanes = {Lane::kBlocking, Lane::kCpu, Lane::kMail};

  // route_names: the router's patterns, indexed as Request::route.
  explicit ServerMetrics(std::vector<std::string> route_names);
  ServerMetrics(const ServerMetrics&) = delete;
  ServerMetrics& operator=(const ServerMetrics&) = delete;

  // A request answered (or refused) with status, elapsed after its first byte arrived. route is
  // Request::route: -1, or an index out of range, counts under kNoRoute.
  void CountRequest(int route, std::string_view method, int status,
                    std::chrono::nanoseconds elapsed);

  // One lane's events.
  struct LaneEvents {
    metrics::Histogram wait{metrics::kWaitSeconds};  // queued until a thread took the step
    // The lane was full: the step was refused, or its when_full ran instead. A committed step
    // that runs beyond the bound is not counted.
    metrics::Counter full;
    metrics::Counter waited_too_long;  // turned away: waited longer than the lane allows
    metrics::Counter client_left;      // dropped: the client left while the step waited
  };
  LaneEvents& lane(Lane lane);
  const LaneEvents& lane(Lane lane) const;

  metrics::Counter connections_refused;    // turned away at the connection cap
  metrics::Counter connections_made_room;  // closed near the cap to make room for a newcomer
  metrics::Counter websockets_refused;     // upgrades turned away at the WebSocket cap
  metrics::Counter websockets_too_slow;    // closed because they did not read their messages

  // The read side, for a scrape: only the label sets that have been counted.
  struct RequestCount {
    std::string_view route;
    std::string_view method;
    std::string status;
    std::uint64_t count = 0;
  };
  std::vector<RequestCount> RequestCounts() const;
  struct RequestTimes {
    std::string_view route;
    std::string_view method;
    metrics::Histogram::Snapshot seconds;
  };
  std::vector<RequestTimes> RequestDurations() const;

 private:
  static constexpr std::size_t kStatusSlots = kStatuses.size() + 5;  // and the classes 1xx-5xx

  std::size_t RouteSlot(int route) const;
  std::string_view RouteName(std::size_t slot) const;

  const std::vector<std::string> route_names_;
  // [route slot][method] and [route slot][method][status slot], the last route slot kNoRoute.
  std::unique_ptr<metrics::Histogram[]> durations_;
  std::unique_ptr<metrics::Counter[]> counts_;
  std::array<LaneEvents, kLanes.size()> lanes_;
};

}  // namespace tovarel::http
