#include "database/connection_pool.hpp"

#include <soci/soci.h>

#include <chrono>
#include <utility>

namespace tovarel {

ConnectionPool::Lease::Lease(ConnectionPool* pool, std::unique_ptr<soci::session> session,
                             bool reused)
    : pool_(pool), session_(std::move(session)), reused_(reused) {}

ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      session_(std::move(other.session_)),
      reused_(other.reused_),
      broken_(other.broken_) {}

ConnectionPool::Lease::~Lease() {
  if (pool_ != nullptr) pool_->GiveBack(std::move(session_), broken_);
}

ConnectionPool::ConnectionPool(Opener open, std::size_t max_size, Closer before_close)
    : open_(std::move(open)),
      before_close_(std::move(before_close)),
      max_size_(max_size == 0 ? 1 : max_size) {}

ConnectionPool::~ConnectionPool() {
  for (auto& session : idle_) Close(std::move(session));
}

void ConnectionPool::Close(std::unique_ptr<soci::session> session) const {
  if (session != nullptr && before_close_) before_close_(*session);
}

void ConnectionPool::WaitForRoom(std::unique_lock<std::mutex>& lock) {
  const auto has_room = [&] { return !idle_.empty() || open_count_ < max_size_; };
  if (has_room()) return;
  waits_.Add();
  const auto since = std::chrono::steady_clock::now();
  released_.wait(lock, has_room);
  wait_time_.Observe(std::chrono::steady_clock::now() - since);
}

Result<ConnectionPool::Lease> ConnectionPool::Acquire() {
  {
    std::unique_lock lock(mu_);
    WaitForRoom(lock);
    if (!idle_.empty()) {
      auto session = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(session), true);
    }
    ++open_count_;  // reserve the slot while the connection opens outside the lock
  }
  return Open();
}

Result<ConnectionPool::Lease> ConnectionPool::AcquireFresh() {
  std::unique_ptr<soci::session> closing;
  {
    std::unique_lock lock(mu_);
    WaitForRoom(lock);
    if (open_count_ == max_size_) {
      closing = std::move(idle_.front());  // the longest idle; closed below, outside the lock
      idle_.erase(idle_.begin());
    } else {
      ++open_count_;
    }
  }
  Close(std::move(closing));
  return Open();
}

// Opens a connection in a slot already counted in open_count_.
Result<ConnectionPool::Lease> ConnectionPool::Open() {
  const auto failed = [&](std::string message) -> Result<Lease> {
    open_failures_.Add();
    GiveBack(nullptr, true);
    return Error(std::move(message));
  };
  try {
    auto session = open_();
    return Lease(this, std::move(session), false);
  } catch (const soci::soci_error& e) {
    return failed(e.get_error_message());
  } catch (const std::exception& e) {
    return failed(e.what());
  } catch (...) {
    return failed("opening a database connection failed");
  }
}

std::size_t ConnectionPool::open_count() const {
  std::lock_guard lock(mu_);
  return open_count_;
}

ConnectionPool::Stats ConnectionPool::stats() const {
  std::lock_guard lock(mu_);
  return {max_size_,         open_count_, idle_.size(), waits_.Value(), open_failures_.Value(),
          discarded_.Value()};
}

void ConnectionPool::GiveBack(std::unique_ptr<soci::session> session, bool broken) {
  std::unique_ptr<soci::session> closing;
  if (broken && session != nullptr) discarded_.Add();
  {
    std::lock_guard lock(mu_);
    if (broken || session == nullptr) {
      --open_count_;
      closing = std::move(session);  // closed below, outside the lock
    } else {
      idle_.push_back(std::move(session));
    }
  }
  Close(std::move(closing));
  released_.notify_one();
}

}  // namespace tovarel
