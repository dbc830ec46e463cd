/*
 * Keeps a run of failed sign-ins for each client address in one hash map and derives blocks from
 * it. RegisterFail lengthens or restarts the run and sets the block, RegisterSuccess takes one
 * account's share back out, and IsBlocked only compares the stored block end with the clock.
 * Access to the map holds mu_, which the two helpers at the end leave to their caller.
 */
#include "auth/security_guard.hpp"

#include <algorithm>
#include <utility>

namespace tovarel {

MemoryAttemptGuard::MemoryAttemptGuard(std::shared_ptr<const Clock> clock,
                                       std::size_t sweep_threshold)
    : clock_(std::move(clock)),
      sweep_threshold_(std::max<std::size_t>(sweep_threshold, 1)),
      next_sweep_at_(sweep_threshold_) {}

Result<bool> MemoryAttemptGuard::IsBlocked(const std::string& ip) const {
  const std::lock_guard lock(mu_);
  const auto found = attempts_.find(ip);
  if (found == attempts_.end() || !found->second.BlockedTo) return false;
  // The end is exclusive: at exactly BlockedTo the address is free again.
  return clock_->Now() < *found->second.BlockedTo;
}

Status MemoryAttemptGuard::RegisterFail(const std::string& ip, const std::string& account) {
  failures_.Add();
  const std::lock_guard lock(mu_);
  const Clock::TimePoint now = clock_->Now();
  const auto [found, created] =
      attempts_.try_emplace(ip, SecurityGuard{1, now, std::nullopt, {{account, 1}}});
  if (created) {
    // The sweep may rehash or erase, but the new record stays, since its LastTry equals now. A
    // first failure is below kThreshold, so the block check can be skipped.
    SweepIfGrown(now);
    return {};
  }
  SecurityGuard& record = found->second;
  // A gap of exactly 300 seconds still continues the run: failures at 0, 300, 600, 900 and 1200
  // seconds reach Count 5 and block until 1800.
  if (now - record.LastTry <= kRunWindow) {
    ++record.Count;
    ++record.FailuresByAccount[account];
  } else {
    // BlockedTo is kept here, because a 600-second block can outlast the 300-second window.
    record.Count = 1;
    record.FailuresByAccount = {{account, 1}};
  }
  record.LastTry = now;
  if (record.Count >= kThreshold) {
    // Must be tested before BlockedTo is overwritten: a failure during a block extends it without
    // counting as a new one.
    if (!record.BlockedTo || now >= *record.BlockedTo) blocks_.Add();
    record.BlockedTo = now + kBlockLength;
  }
  return {};
}

Status MemoryAttemptGuard::RegisterSuccess(const std::string& ip, const std::string& account) {
  const std::lock_guard lock(mu_);
  const auto found = attempts_.find(ip);
  if (found == attempts_.end()) return {};
  SecurityGuard& record = found->second;
  if (const auto own = record.FailuresByAccount.find(account);
      own != record.FailuresByAccount.end()) {
    // Keeps Count equal to the sum of the map: with 3 failures on one account and 1 on another, a
    // success on the first leaves 1.
    record.Count -= own->second;
    record.FailuresByAccount.erase(own);
  }
  if (record.FailuresByAccount.empty()) attempts_.erase(found);
  return {};
}

Result<std::optional<SecurityGuard>> MemoryAttemptGuard::Record(const std::string& ip) const {
  const std::lock_guard lock(mu_);
  const auto found = attempts_.find(ip);
  if (found == attempts_.end()) return std::optional<SecurityGuard>();
  return std::optional<SecurityGuard>(found->second);
}

std::size_t MemoryAttemptGuard::size() const {
  const std::lock_guard lock(mu_);
  return attempts_.size();
}

std::size_t MemoryAttemptGuard::BlockedNow() const {
  const Clock::TimePoint now = clock_->Now();
  const std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(
      attempts_.begin(), attempts_.end(),
      [&](const auto& entry) { return entry.second.BlockedTo && now < *entry.second.BlockedTo; }));
}

// Such a record answers every question as an absent one would: it blocks nothing now, and the
// next failure starts a new run at 1. Time only moves forward, so this stays true.
bool MemoryAttemptGuard::CanForget(const SecurityGuard& record, Clock::TimePoint now) const {
  const bool block_running = record.BlockedTo && now < *record.BlockedTo;
  return !block_running && now - record.LastTry > kRunWindow;
}

// Sweeps when the table has doubled since the last sweep (and is past the threshold), so each
// failure pays a constant share of the sweeps on average.
void MemoryAttemptGuard::SweepIfGrown(Clock::TimePoint now) {
  if (attempts_.size() < next_sweep_at_) return;
  std::erase_if(attempts_, [&](const auto& entry) { return CanForget(entry.second, now); });
  // With the default threshold, 5000 survivors put the next sweep at 10000 entries, while 1000
  // survivors put it at 4096.
  next_sweep_at_ = std::max(sweep_threshold_, 2 * attempts_.size());
}

}  // namespace tovarel
