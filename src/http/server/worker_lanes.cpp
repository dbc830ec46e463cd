#include "http/server/worker_lanes.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <latch>
#include <memory>

namespace tovarel::http {
namespace {

// The lanes' threads yield to the I/O threads: SCHED_BATCH (never preempts on waking, and is
// preempted by a waking I/O thread) at the given nice, per thread. An I/O thread then keeps its
// latency however much work the lanes carry, and the lanes still get every core the I/O threads
// leave idle. Lowering one's own priority needs no privilege; where it is refused the thread runs
// as before. A nice of 0 leaves the thread as it is.
void YieldToIoThreads(int nice) {
  if (nice <= 0) return;
  const sched_param normal{};
  ::sched_setscheduler(0, SCHED_BATCH, &normal);  // 0: the calling thread
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
}

}  // namespace

WorkerLane::WorkerLane(LaneOptions figures, int nice) : figures_(figures), pool_(figures.threads) {
  // One task per thread, each held until all have started, so that every thread takes one. The
  // latch is shared: a task may still be leaving its wait when this constructor returns.
  const auto started = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(figures_.threads));
  for (std::size_t i = 0; i < figures_.threads; ++i) {
    boost::asio::post(pool_, [started, nice] {
      YieldToIoThreads(nice);
      started->arrive_and_wait();
    });
  }
  started->wait();
}

bool WorkerLane::TryEnter() {
  const std::size_t limit = figures_.threads + figures_.queue.value_or(0);
  std::size_t inside = inside_.load(std::memory_order_relaxed);
  do {
    if (inside >= limit) return false;
  } while (!inside_.compare_exchange_weak(inside, inside + 1, std::memory_order_relaxed));
  return true;
}

void WorkerLane::EnterBeyondBound() { inside_.fetch_add(1, std::memory_order_relaxed); }

void WorkerLane::Start() { running_.fetch_add(1, std::memory_order_relaxed); }

void WorkerLane::Leave() {
  running_.fetch_sub(1, std::memory_order_relaxed);
  inside_.fetch_sub(1, std::memory_order_relaxed);
}

void WorkerLane::StepBack() { running_.fetch_sub(1, std::memory_order_relaxed); }

void WorkerLane::Drop() { inside_.fetch_sub(1, std::memory_order_relaxed); }

WorkerLane::Load WorkerLane::load() const {
  // Two loads that a request may pass between: the queue is never reported below zero.
  const std::size_t running = running_.load(std::memory_order_relaxed);
  const std::size_t inside = inside_.load(std::memory_order_relaxed);
  return {figures_.threads, running, inside > running ? inside - running : 0};
}

void WorkerLane::Stop() {
  pool_.stop();
  pool_.join();
}

WorkerLanes::WorkerLanes(const ServerOptions& options)
    : blocking_(LaneFigures(options, Lane::kBlocking), options.lane_nice),
      cpu_(LaneFigures(options, Lane::kCpu), options.lane_nice),
      mail_(LaneFigures(options, Lane::kMail), options.lane_nice) {}

WorkerLane& WorkerLanes::For(Lane lane) {
  switch (lane) {
    case Lane::kCpu:
      return cpu_;
    case Lane::kMail:
      return mail_;
    case Lane::kInline:
    case Lane::kBlocking:
      break;
  }
  return blocking_;
}

const WorkerLane& WorkerLanes::For(Lane lane) const {
  return const_cast<WorkerLanes*>(this)->For(lane);
}

void WorkerLanes::Stop() {
  blocking_.Stop();
  cpu_.Stop();
  mail_.Stop();
}

}  // namespace tovarel::http
