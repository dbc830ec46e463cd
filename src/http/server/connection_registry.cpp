#include "http/server/connection_registry.hpp"

#include <boost/asio/post.hpp>
#include <iterator>
#include <utility>

namespace tovarel::http {

using Clock = std::chrono::steady_clock;

ConnectionRegistry::Entry::Entry(ConnectionRegistry& registry,
                                 boost::asio::any_io_executor executor)
    : registry_(registry), executor_(std::move(executor)) {}

ConnectionRegistry::Entry::~Entry() {
  const std::lock_guard lock(registry_.mu_);
  MoveTo(Phase::kBusy, Clock::now());
  if (counted_) registry_.count_.Remove();
}

bool ConnectionRegistry::Entry::Attach(std::function<void()> shut_down) {
  const std::lock_guard lock(registry_.mu_);
  // One accepted while the server began to stop has not been read from: it is not served.
  if (closing_ || registry_.draining_) return false;
  shut_down_ = std::move(shut_down);
  return true;
}

void ConnectionRegistry::Entry::Reading(Clock::time_point now) {
  const std::lock_guard lock(registry_.mu_);
  arrived_.store(0, std::memory_order_relaxed);
  MoveTo(Phase::kReading, now);
}

bool ConnectionRegistry::Entry::Idle(Clock::time_point since) {
  const std::lock_guard lock(registry_.mu_);
  if (registry_.draining_) return false;
  MoveTo(Phase::kIdle, since);
  return true;
}

bool ConnectionRegistry::Entry::Draining() const {
  return registry_.draining_.load(std::memory_order_acquire);
}

bool ConnectionRegistry::Entry::Unused() const {
  return phase_ == Phase::kIdle ||
         (phase_ == Phase::kReading && arrived_.load(std::memory_order_relaxed) == 0);
}

void ConnectionRegistry::Entry::Busy() {
  const std::lock_guard lock(registry_.mu_);
  MoveTo(Phase::kBusy, {});  // a busy entry is on no list: its time is never read
}

void ConnectionRegistry::Entry::ClientLeft() {
  const std::lock_guard lock(registry_.mu_);
  closing_ = true;
  MoveTo(Phase::kBusy, Clock::now());
  if (counted_) registry_.count_.Remove();
  counted_ = false;
}

// Off the list of the phase it leaves and into the one it enters, behind every entry that entered
// its phase earlier: nearly always at the end, so the search from the end is short. An entry
// chosen to close stays off the lists.
void ConnectionRegistry::Entry::MoveTo(Phase phase, Clock::time_point since) {
  if (phase_ == Phase::kReading) registry_.reading_.erase(registry_.reading_.iterator_to(*this));
  if (phase_ == Phase::kIdle) registry_.idle_.erase(registry_.idle_.iterator_to(*this));
  phase_ = closing_ ? Phase::kBusy : phase;
  since_ = since;
  if (phase_ == Phase::kBusy) return;
  EntryList& list = phase_ == Phase::kReading ? registry_.reading_ : registry_.idle_;
  auto after = list.end();
  while (after != list.begin() && std::prev(after)->since_ > since) --after;
  list.insert(after, *this);
}

void ConnectionRegistry::Entry::ShutDown() {
  std::function<void()> shut_down;
  {
    const std::lock_guard lock(registry_.mu_);
    shut_down = shut_down_;
  }
  if (shut_down) shut_down();
}

ConnectionRegistry::ConnectionRegistry(std::size_t cap, SlowFloor floor)
    : floor_(floor), count_(cap) {}

std::shared_ptr<ConnectionRegistry::Entry> ConnectionRegistry::Admit(
    boost::asio::any_io_executor executor) {
  if (!count_.TryAdd()) return nullptr;
  auto entry = std::make_shared<Entry>(*this, std::move(executor));
  const std::lock_guard lock(mu_);
  entry->MoveTo(Entry::Phase::kReading, Clock::now());
  return entry;
}

bool ConnectionRegistry::CloseOne() {
  const std::lock_guard lock(mu_);
  Entry* chosen = Slowest(Clock::now());
  if (chosen == nullptr && !idle_.empty()) chosen = &idle_.front();
  if (chosen == nullptr) return false;
  chosen->closing_ = true;
  chosen->MoveTo(Entry::Phase::kBusy, Clock::now());
  chosen->counted_ = false;
  count_.Remove();
  // The entry may be on its way out on its own thread; then there is nothing left to shut down.
  boost::asio::post(chosen->executor_, [entry = chosen->weak_from_this()] {
    if (const auto alive = entry.lock()) alive->ShutDown();
  });
  return true;
}

void ConnectionRegistry::Drain() {
  const std::lock_guard lock(mu_);
  draining_.store(true, std::memory_order_release);
  for (EntryList* list : {&reading_, &idle_}) {
    for (Entry& entry : *list) {
      // Looked at again on the connection's own thread: a request may have begun meanwhile.
      boost::asio::post(entry.executor_, [weak = entry.weak_from_this()] {
        const auto alive = weak.lock();
        if (!alive) return;
        bool unused = false;
        {
          const std::lock_guard lock(alive->registry_.mu_);
          unused = !alive->closing_ && alive->Unused();
        }
        if (unused) alive->ShutDown();
      });
    }
  }
}

// The reader that started longest ago among those past the grace time whose average rate is
// below the floor. Readers are listed by their start, so the first one within the grace time
// ends the search.
ConnectionRegistry::Entry* ConnectionRegistry::Slowest(Clock::time_point now) {
  for (Entry& entry : reading_) {
    const auto reading_for = now - entry.since_;
    if (reading_for < floor_.grace) return nullptr;
    const double seconds = std::chrono::duration<double>(reading_for).count();
    const double expected = seconds * static_cast<double>(floor_.bytes_per_second);
    if (static_cast<double>(entry.arrived_.load(std::memory_order_relaxed)) < expected) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace tovarel::http
