#include "http/server/server_metrics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <tuple>

namespace tovarel::http {
namespace {

using namespace std::chrono_literals;
using Key = std::tuple<std::string, std::string, std::string>;  // route, method, status

std::map<Key, std::uint64_t> Counts(const ServerMetrics& metrics) {
  std::map<Key, std::uint64_t> counts;
  for (const auto& c : metrics.RequestCounts()) {
    counts[{std::string(c.route), std::string(c.method), c.status}] += c.count;
  }
  return counts;
}

// Whatever a client sends, the labels stay within the route table, the listed methods and the
// status list or classes.
TEST(ServerMetricsTest, LabelsStayBounded) {
  ServerMetrics metrics({"/a", "/b/"});
  struct Case {
    int route;
    const char* method;
    int status;
    Key key;
  };
  const Case cases[] = {
      {0, "GET", 200, {"/a", "GET", "200"}},
      {1, "POST", 303, {"/b/", "POST", "303"}},
      {-1, "GET", 400, {"(none)", "GET", "400"}},
      {7, "GET", 404, {"(none)", "GET", "404"}},  // not a route of the table
      {0, "BREW", 200, {"/a", "OTHER", "200"}},   // a method nobody uses
      {0, "", 431, {"/a", "OTHER", "431"}},       // no method read
      {0, "get", 200, {"/a", "OTHER", "200"}},    // methods are case-sensitive
      {0, "GET", 299, {"/a", "GET", "2xx"}},      // an unusual status: its class
      {0, "GET", 999, {"/a", "GET", "5xx"}},      // nonsense: the last class
      {0, "GET", 42, {"/a", "GET", "1xx"}},       //
  };
  std::map<Key, std::uint64_t> expected;
  for (const Case& c : cases) {
    metrics.CountRequest(c.route, c.method, c.status, 1ms);
    ++expected[c.key];
  }
  EXPECT_EQ(Counts(metrics), expected);

  std::uint64_t timed = 0;
  for (const auto& t : metrics.RequestDurations()) timed += t.seconds.count;
  EXPECT_EQ(timed, std::size(cases));
}

}  // namespace
}  // namespace tovarel::http
