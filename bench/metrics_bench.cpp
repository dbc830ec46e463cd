// What counting one request costs on the hot path: the server's own table of plain atomics
// (ServerMetrics::CountRequest), against prometheus-cpp's Counter and Histogram looked up once,
// and against looking the labelled series up in their families at each request. Run with one
// thread and with two, as the two I/O threads of a small machine count into the same series.
#include <benchmark/benchmark.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "http/server/server_metrics.hpp"
#include "metrics/histogram.hpp"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Routes() {
  std::vector<std::string> routes;
  for (int i = 0; i < 30; ++i) routes.push_back("/route/" + std::to_string(i));
  return routes;
}

void BM_ServerMetricsCountRequest(benchmark::State& state) {
  static tovarel::http::ServerMetrics metrics(Routes());
  for (auto _ : state) metrics.CountRequest(7, "GET", 200, 150us);
}
BENCHMARK(BM_ServerMetricsCountRequest)->Threads(1)->Threads(2);

prometheus::Histogram::BucketBoundaries Bounds() {
  return {tovarel::metrics::kRequestSeconds.begin(), tovarel::metrics::kRequestSeconds.end()};
}

// Series looked up once: one Counter increment and one Histogram observation a request.
void BM_PrometheusCppResolvedOnce(benchmark::State& state) {
  static auto registry = std::make_shared<prometheus::Registry>();
  static auto& counter = prometheus::BuildCounter()
                             .Name("requests_total")
                             .Register(*registry)
                             .Add({{"route", "/route/7"}, {"method", "GET"}, {"status", "200"}});
  static auto& histogram = prometheus::BuildHistogram()
                               .Name("request_seconds")
                               .Register(*registry)
                               .Add({{"route", "/route/7"}, {"method", "GET"}}, Bounds());
  for (auto _ : state) {
    counter.Increment();
    histogram.Observe(0.000150);
  }
}
BENCHMARK(BM_PrometheusCppResolvedOnce)->Threads(1)->Threads(2);

// The labelled series looked up in their families at each request.
void BM_PrometheusCppLookedUpEachTime(benchmark::State& state) {
  static auto registry = std::make_shared<prometheus::Registry>();
  static auto& counters = prometheus::BuildCounter().Name("requests_total").Register(*registry);
  static auto& histograms =
      prometheus::BuildHistogram().Name("request_seconds").Register(*registry);
  for (auto _ : state) {
    counters.Add({{"route", "/route/7"}, {"method", "GET"}, {"status", "200"}}).Increment();
    histograms.Add({{"route", "/route/7"}, {"method", "GET"}}, Bounds()).Observe(0.000150);
  }
}
BENCHMARK(BM_PrometheusCppLookedUpEachTime)->Threads(1)->Threads(2);

// The two clock reads a request adds.
void BM_SteadyClockTwice(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(std::chrono::steady_clock::now() - start);
  }
}
BENCHMARK(BM_SteadyClockTwice);

}  // namespace

BENCHMARK_MAIN();
