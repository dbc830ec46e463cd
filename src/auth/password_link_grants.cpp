#include "auth/password_link_grants.hpp"

#include <algorithm>
#include <utility>

namespace tovarel {

PasswordLinkGrants::PasswordLinkGrants(std::shared_ptr<const Clock> clock, bool strict)
    : clock_(std::move(clock)), strict_(strict) {}

void PasswordLinkGrants::Grant(const std::string& account, Clock::TimePoint until) {
  if (!strict_) return;
  const std::lock_guard lock(mu_);
  const auto [found, added] = live_until_.try_emplace(account, until);
  if (!added) found->second = std::max(found->second, until);
  SweepIfGrown(clock_->Now());
}

bool PasswordLinkGrants::Opens(const std::string& account) const {
  if (!strict_) return true;
  const std::lock_guard lock(mu_);
  const auto found = live_until_.find(account);
  return found != live_until_.end() && clock_->Now() <= found->second;
}

void PasswordLinkGrants::Revoke(const std::string& account) {
  const std::lock_guard lock(mu_);
  live_until_.erase(account);
}

std::size_t PasswordLinkGrants::size() const {
  const std::lock_guard lock(mu_);
  return live_until_.size();
}

// Sweeps when the table has doubled since the last sweep, so each grant pays a constant share of
// the sweeps on average and the table stays as large as the set of live grants.
void PasswordLinkGrants::SweepIfGrown(Clock::TimePoint now) {
  if (live_until_.size() < next_sweep_at_) return;
  std::erase_if(live_until_, [&](const auto& entry) { return now > entry.second; });
  next_sweep_at_ = std::max<std::size_t>(1024, 2 * live_until_.size());
}

}  // namespace tovarel
