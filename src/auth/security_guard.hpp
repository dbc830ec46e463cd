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
#include "base/error.hpp"
#include "metrics/counter.hpp"
#include "redis/redis_client.hpp"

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
// Kept in this process (MemoryAttemptGuard) or in Redis for every instance (RedisAttemptGuard);
// one that cannot be asked answers with an Error of kind kUnavailable, and sign-in fails closed.
class AttemptGuard {
 public:
  static constexpr std::chrono::seconds kRunWindow{300};
  static constexpr std::int64_t kThreshold = 5;
  static constexpr std::chrono::seconds kBlockLength{600};

  AttemptGuard() = default;
  virtual ~AttemptGuard() = default;
  AttemptGuard(const AttemptGuard&) = delete;
  AttemptGuard& operator=(const AttemptGuard&) = delete;

  virtual Result<bool> IsBlocked(const std::string& ip) const = 0;
  // account: the user name as typed in the failed or successful sign-in.
  virtual Status RegisterFail(const std::string& ip, const std::string& account) = 0;
  // Removes the address's failures against account; forgets the address when none are left.
  virtual Status RegisterSuccess(const std::string& ip, const std::string& account) = 0;
  virtual Result<std::optional<SecurityGuard>> Record(const std::string& ip) const = 0;
  // True when asking waits on the network: never ask it on an I/O thread.
  virtual bool remote() const = 0;

  // For the metrics page: failed sign-ins registered and blocks that began (a failure that blocked
  // an address not blocked before), both counted by this process; and the addresses blocked now
  // (in this process, or in Redis for every instance).
  std::uint64_t failures() const { return failures_.Value(); }
  std::uint64_t blocks() const { return blocks_.Value(); }
  virtual std::size_t BlockedNow() const = 0;

 protected:
  metrics::Counter failures_;
  metrics::Counter blocks_;
};

// The table of one process. Records that can no longer affect a decision are dropped now and
// then, so the table stays as large as the set of recently failing addresses. Thread-safe (one
// lock for the whole table).
class MemoryAttemptGuard final : public AttemptGuard {
 public:
  // sweep_threshold: the table size at which a failure first sweeps out the dead records.
  explicit MemoryAttemptGuard(std::shared_ptr<const Clock> clock,
                              std::size_t sweep_threshold = 4096);

  Result<bool> IsBlocked(const std::string& ip) const override;
  Status RegisterFail(const std::string& ip, const std::string& account) override;
  Status RegisterSuccess(const std::string& ip, const std::string& account) override;
  Result<std::optional<SecurityGuard>> Record(const std::string& ip) const override;
  bool remote() const override { return false; }
  std::size_t BlockedNow() const override;
  std::size_t size() const;

 private:
  bool CanForget(const SecurityGuard& record, Clock::TimePoint now) const;
  void SweepIfGrown(Clock::TimePoint now);  // needs mu_

  const std::shared_ptr<const Clock> clock_;
  const std::size_t sweep_threshold_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, SecurityGuard> attempts_;  // guarded by mu_
  std::size_t next_sweep_at_;                                // guarded by mu_
};

// The records of every instance in one Redis, so guesses spread over instances add up:
//   <prefix>attempts:<ip>  a hash: count, last_ms, blocked_to_ms, and "a:<account>" per account,
//                          that expires once it can no longer affect a decision
//   <prefix>blocked        the blocked addresses scored by the end of their block (BlockedNow)
// Times are wall-clock milliseconds of the clock. Each change is one Lua script, atomic per
// address.
class RedisAttemptGuard final : public AttemptGuard {
 public:
  RedisAttemptGuard(std::shared_ptr<const Clock> clock, std::shared_ptr<redis::RedisClient> redis,
                    std::string prefix = "tovarel:");

  Result<bool> IsBlocked(const std::string& ip) const override;
  Status RegisterFail(const std::string& ip, const std::string& account) override;
  Status RegisterSuccess(const std::string& ip, const std::string& account) override;
  Result<std::optional<SecurityGuard>> Record(const std::string& ip) const override;
  bool remote() const override { return true; }
  std::size_t BlockedNow() const override;  // 0 when Redis cannot be asked

 private:
  std::string Key(const std::string& ip) const { return prefix_ + "attempts:" + ip; }

  const std::shared_ptr<const Clock> clock_;
  const std::shared_ptr<redis::RedisClient> redis_;
  const std::string prefix_;
};

}  // namespace tovarel
