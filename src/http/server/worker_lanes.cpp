#include "http/server/worker_lanes.hpp"

namespace tovarel::http {

WorkerLane::WorkerLane(LaneOptions figures) : figures_(figures), pool_(figures.threads) {}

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
    : blocking_(LaneFigures(options, Lane::kBlocking)),
      cpu_(LaneFigures(options, Lane::kCpu)),
      mail_(LaneFigures(options, Lane::kMail)) {}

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
