/*
 * Tests the timing histogram and the counter, first with chosen durations in one thread and then
 * under load from several. Durations go in as chrono values, while bounds and sum are in seconds.
 * Read returns cumulative bucket counts, so the test adds up its own per-bucket counts before
 * comparing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "metrics/counter.hpp"
#include "metrics/histogram.hpp"

namespace tovarel::metrics {
namespace {

using namespace std::chrono_literals;

TEST(HistogramTest, EachObservationLandsInTheFirstBucketWhoseBoundHoldsIt) {
  Histogram histogram({0.001, 0.01, 0.1});
  struct Case {
    std::chrono::nanoseconds elapsed;
    std::size_t bucket;  // index of the first bound that holds it; 3 for the rest
  };
  const Case cases[] = {
      {-5ns, 0},      // a clock that stepped back counts as no time
      {0ns, 0},       //
      {1ms, 0},       // a bound holds what equals it
      {1001us, 1},    //
      {10ms, 1},      //
      {100ms, 2},     //
      {100001us, 3},  //
      {3600s, 3},     //
  };
  // Three bounds and one place for what exceeds them all; that last place shows up only in the
  // total count.
  std::vector<std::uint64_t> per_bucket(4, 0);
  for (const Case& c : cases) {
    histogram.Observe(c.elapsed);
    ++per_bucket[c.bucket];
  }
  const Histogram::Snapshot read = histogram.Read();
  ASSERT_EQ(read.bounds, (std::vector<double>{0.001, 0.01, 0.1}));
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    // Each count includes the buckets below it, giving 3, 5 and 6 for these cases, with 8 in all.
    running += per_bucket[i];
    EXPECT_EQ(read.cumulative[i], running) << i;
  }
  EXPECT_EQ(read.count, std::size(cases));
  // The negative duration adds nothing: taking off its 5 ns would exceed the tolerance.
  EXPECT_NEAR(read.sum_seconds, 0.001 + 0.001001 + 0.01 + 0.1 + 0.100001 + 3600, 1e-9);
}

TEST(HistogramTest, ObservationsFromManyThreadsAreAllCounted) {
  Histogram histogram;
  Counter counter;
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        histogram.Observe(1ms);
        counter.Add();
      }
    });
  }
  // Joining first ensures that all 80000 additions are finished before anything is read.
  for (auto& thread : threads) thread.join();
  const auto read = histogram.Read();
  EXPECT_EQ(read.count, std::uint64_t{kThreads} * kEach);
  EXPECT_EQ(counter.Value(), std::uint64_t{kThreads} * kEach);
  // 80000 observations of 1 ms make 80 seconds; the tolerance allows for floating-point rounding
  // but not for a lost update.
  EXPECT_NEAR(read.sum_seconds, kThreads * kEach * 0.001, 1e-6);
}

}  // namespace
}  // namespace tovarel::metrics
