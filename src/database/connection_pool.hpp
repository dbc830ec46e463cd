#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.hpp"
#include "metrics/counter.hpp"
#include "metrics/histogram.hpp"

namespace soci {
class session;
}

namespace tovarel {

// Connections opened on demand, at most max_size at once, kept for reuse. A caller that finds
// every connection busy waits for one. A connection found broken is closed instead of being kept,
// so the next statement opens a new one.
class ConnectionPool {
 public:
  // Opens one connection, ready for statements; throws on failure.
  using Opener = std::function<std::unique_ptr<soci::session>()>;
  // Runs on a connection just before the pool closes it: what was kept with it is let go first.
  using Closer = std::function<void(soci::session&)>;

  // One borrowed connection, given back when the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    ~Lease();

    soci::session& session() { return *session_; }
    // True when the connection served earlier statements (it may have died since); false when it
    // was opened for this lease.
    bool reused() const { return reused_; }
    // The connection is not to be used again.
    void Discard() { broken_ = true; }

   private:
    friend class ConnectionPool;
    Lease(ConnectionPool* pool, std::unique_ptr<soci::session> session, bool reused);

    ConnectionPool* pool_;
    std::unique_ptr<soci::session> session_;
    bool reused_;
    bool broken_ = false;
  };

  ConnectionPool(Opener open, std::size_t max_size, Closer before_close = {});
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // An idle connection, a new one while fewer than max_size are open, or, failing both, the next
  // one given back. The error is the driver's when a new connection cannot be opened.
  Result<Lease> Acquire();
  // A connection opened for this lease, never an idle one: when every slot is taken, an idle
  // connection is closed to make room, or else the next one given back.
  Result<Lease> AcquireFresh();

  std::size_t open_count() const;

  // For the metrics page.
  struct Stats {
    std::size_t max_size = 0;
    std::size_t open = 0;  // in use or idle
    std::size_t idle = 0;
    std::uint64_t waits = 0;          // borrowers that found every connection busy
    std::uint64_t open_failures = 0;  // connections that could not be opened
    std::uint64_t discarded = 0;      // connections given back broken
  };
  Stats stats() const;
  // How long borrowers that had to wait waited.
  const metrics::Histogram& wait_time() const { return wait_time_; }

 private:
  Result<Lease> Open();
  void GiveBack(std::unique_ptr<soci::session> session, bool broken);
  void Close(std::unique_ptr<soci::session> session) const;
  // Waits under lock until a connection is idle or a slot is free, counting a wait.
  void WaitForRoom(std::unique_lock<std::mutex>& lock);

  Opener open_;
  Closer before_close_;
  const std::size_t max_size_;
  mutable std::mutex mu_;
  std::condition_variable released_;
  std::vector<std::unique_ptr<soci::session>> idle_;
  std::size_t open_count_ = 0;
  metrics::Counter waits_;
  metrics::Counter open_failures_;
  metrics::Counter discarded_;
  metrics::Histogram wait_time_{metrics::kWaitSeconds};
};

}  // namespace tovarel
