#pragma once

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>

#include "http/lane.hpp"
#include "http/server/server.hpp"

namespace tovarel::http {

// A bounded pool of threads for one lane. A request enters before it is queued and leaves when
// its handler is done; when threads + queue requests are inside, no more may enter.
class WorkerLane {
 public:
  // nice: see ServerOptions::lane_nice.
  WorkerLane(LaneOptions figures, int nice);

  bool TryEnter();
  void EnterBeyondBound();  // for work that must run: a step after a committed change
  void Start();             // a thread has taken the request that entered
  void Leave();             // after Start
  void StepBack();          // after Start: the request waits again, off the lane, keeping its place
  void Drop();              // a request that entered and will not start after all

  // How busy the lane is now, for the metrics page.
  struct Load {
    std::size_t threads = 0;  // the pool's size
    std::size_t running = 0;  // requests a thread is serving
    std::size_t queued = 0;   // requests waiting for a thread, or for room for their reply
  };
  Load load() const;

  boost::asio::thread_pool& pool() { return pool_; }
  const LaneOptions& figures() const { return figures_; }
  void Stop();  // drops queued work; running handlers finish

 private:
  const LaneOptions figures_;
  boost::asio::thread_pool pool_;
  std::atomic<std::size_t> inside_{0};
  std::atomic<std::size_t> running_{0};
};

class WorkerLanes {
 public:
  explicit WorkerLanes(const ServerOptions& options);

  // The lane's pool; kInline has none and gives the blocking lane.
  WorkerLane& For(Lane lane);
  const WorkerLane& For(Lane lane) const;
  void Stop();

 private:
  WorkerLane blocking_;
  WorkerLane cpu_;
  WorkerLane mail_;
};

}  // namespace tovarel::http
