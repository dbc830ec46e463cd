#include "database/connection_pool.hpp"

#include <soci/soci.h>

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

ConnectionPool::ConnectionPool(Opener open, std::size_t max_size)
    : open_(std::move(open)), max_size_(max_size == 0 ? 1 : max_size) {}

ConnectionPool::~ConnectionPool() = default;

Result<ConnectionPool::Lease> ConnectionPool::Acquire() {
  {
    std::unique_lock lock(mu_);
    released_.wait(lock, [&] { return !idle_.empty() || open_count_ < max_size_; });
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
    released_.wait(lock, [&] { return !idle_.empty() || open_count_ < max_size_; });
    if (open_count_ == max_size_) {
      closing = std::move(idle_.front());  // the longest idle; closed below, outside the lock
      idle_.erase(idle_.begin());
    } else {
      ++open_count_;
    }
  }
  closing.reset();
  return Open();
}

// Opens a connection in a slot already counted in open_count_.
Result<ConnectionPool::Lease> ConnectionPool::Open() {
  try {
    auto session = open_();
    return Lease(this, std::move(session), false);
  } catch (const soci::soci_error& e) {
    GiveBack(nullptr, true);
    return Error(e.get_error_message());
  } catch (const std::exception& e) {
    GiveBack(nullptr, true);
    return Error(e.what());
  } catch (...) {
    GiveBack(nullptr, true);
    return Error("opening a database connection failed");
  }
}

std::size_t ConnectionPool::open_count() const {
  std::lock_guard lock(mu_);
  return open_count_;
}

void ConnectionPool::GiveBack(std::unique_ptr<soci::session> session, bool broken) {
  std::unique_ptr<soci::session> closing;
  {
    std::lock_guard lock(mu_);
    if (broken || session == nullptr) {
      --open_count_;
      closing = std::move(session);  // closed below, outside the lock
    } else {
      idle_.push_back(std::move(session));
    }
  }
  released_.notify_one();
}

}  // namespace tovarel
