#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/clock.hpp"
#include "metrics/counter.hpp"

namespace tovarel {

// The failed sign-ins of one client address.
struct SecurityGuard {
  std::int64_t Count = 0;                     // failures in the current run, at least 1
  Clock::TimePoint LastTry{};                 // the latest failure
  std::optional<Clock::TimePoint> BlockedTo;  // blocked until then; empty when never blocked
  // The failures of the current run by the user name they were typed with; they add up to Count.
  std::map<std::string, std::int64_t> FailuresByAccount;

  bool operator==(const SecurityGuard&) const = default;
};

// Slows down password guessing: five failures from one address, each at most 300 seconds after
// the one before, block the address for 600 seconds from the fifth, whichever accounts they were
// against. A successful sign-in takes back only the failures against its own account: guesses at
// other accounts keep counting, so signing in to one's own account never buys more guesses.
// Records that can no longer affect a decision are dropped now and then, so the table stays as
// large as the set of recently failing addresses. Thread-safe (one lock for the whole table).
class AttemptGuard {
 public:
  static constexpr std::chrono::seconds kRunWindow{300};
  static constexpr std::int64_t kThreshold = 5;
  static constexpr std::chrono::seconds kBlockLength{600};

  // sweep_threshold: the table size at which a failure first sweeps out the dead records.
  explicit AttemptGuard(std::shared_ptr<const Clock> clock, std::size_t sweep_threshold = 4096);

  AttemptGuard(const AttemptGuard&) = delete;
  AttemptGuard& operator=(const AttemptGuard&) = delete;

  bool IsBlocked(const std::string& ip) const;
  // account: the user name as typed in the failed or successful sign-in.
  void RegisterFail(const std::string& ip, const std::string& account);
  // Removes the address's failures against account; forgets the address when none are left.
  void RegisterSuccess(const std::string& ip, const std::string& account);

  std::optional<SecurityGuard> Record(const std::string& ip) const;
  std::size_t size() const;

  // For the metrics page: failed sign-ins registered, blocks that began (a failure that blocked an
  // address not blocked before), and the addresses blocked now.
  std::uint64_t failures() const { return failures_.Value(); }
  std::uint64_t blocks() const { return blocks_.Value(); }
  std::size_t BlockedNow() const;

 private:
  bool CanForget(const SecurityGuard& record, Clock::TimePoint now) const;
  void SweepIfGrown(Clock::TimePoint now);  // needs mu_

  const std::shared_ptr<const Clock> clock_;
  const std::size_t sweep_threshold_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, SecurityGuard> attempts_;  // guarded by mu_
  std::size_t next_sweep_at_;                                // guarded by mu_
  metrics::Counter failures_;
  metrics::Counter blocks_;
};

}  // namespace tovarel
