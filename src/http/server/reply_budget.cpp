/*
 * Counts the reply bytes held and queues the steps refused while that count is at the limit, all
 * under one mutex. A refused step waits through a Wait, is popped and woken by WakeNextLocked when
 * bytes are given back, and then calls TryStart again with woken set. turn_out_ keeps one woken
 * waiter under way at a time, so a woken step has to end in TryStart or PassTurn; otherwise nobody
 * behind it is woken.
 */
#include "http/server/reply_budget.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>

namespace tovarel::http {

bool ReplyBudget::TryStart(bool woken) {
  std::lock_guard lock(mu_);
  if (held_ >= limit_) {
    if (woken) turn_out_ = false;  // the step waits again, at the head of the queue
    return false;
  }
  if (woken) {
    turn_out_ = false;
  } else if (turn_out_ || !waiters_.empty()) {
    return false;  // those who waited first go first
  }
  WakeNextLocked();
  return true;
}

void ReplyBudget::PassTurn() {
  std::lock_guard lock(mu_);
  turn_out_ = false;
  WakeNextLocked();
}

void ReplyBudget::Take(std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  held_ += bytes;
}

void ReplyBudget::Give(std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  // The minimum stops the unsigned count at zero: with 100 held, Give(150) leaves 0 and does not
  // wrap.
  held_ -= std::min(bytes, held_);
  WakeNextLocked();
}

std::uint64_t ReplyBudget::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

std::size_t ReplyBudget::waiting() const {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

void ReplyBudget::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

void ReplyBudget::Enqueue(const std::shared_ptr<Waiter>& waiter, bool first) {
  std::lock_guard lock(mu_);
  if (first) {
    waiters_.push_front(waiter);
  } else {
    waiters_.push_back(waiter);
  }
  // Room may have freed between the step's refusal on its lane and now.
  WakeNextLocked();
}

bool ReplyBudget::Withdraw(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mu_);
  waiter->timer = nullptr;
  // A woken waiter has already been popped from the queue, so nothing is erased and the caller now
  // holds the turn.
  if (waiter->woken) return true;
  std::erase(waiters_, waiter);
  return false;
}

void ReplyBudget::WakeNextLocked() {
  if (closed_ || turn_out_ || held_ >= limit_ || waiters_.empty()) return;
  std::shared_ptr<Waiter> next = std::move(waiters_.front());
  waiters_.pop_front();
  next->woken = true;
  turn_out_ = true;
  // The timer is touched only on its coroutine's thread; it is gone once the wait has ended.
  boost::asio::post(next->executor, [next] {
    if (next->timer != nullptr) next->timer->cancel();
  });
}

ReplyBudget::Wait::Wait(ReplyBudget& budget, boost::asio::steady_timer& timer, bool first)
    : budget_(budget),
      waiter_(std::make_shared<Waiter>(Waiter{timer.get_executor(), &timer, false})) {
  budget_.Enqueue(waiter_, first);
}

ReplyBudget::Wait::~Wait() {
  if (!ended_ && budget_.Withdraw(waiter_)) budget_.PassTurn();
}

bool ReplyBudget::Wait::End() {
  ended_ = true;
  return budget_.Withdraw(waiter_);
}

void ReplyShare::Cover(std::uint64_t bytes) {
  // Moves just the difference: with 300 taken, Cover(500) takes 200 more and Cover(100) gives 200
  // back, which may wake a waiter.
  if (bytes > taken_) {
    budget_.Take(bytes - taken_);
  } else if (bytes < taken_) {
    budget_.Give(taken_ - bytes);
  }
  taken_ = bytes;
}

void ReplyShare::Release() {
  if (taken_ == 0) return;
  budget_.Give(taken_);
  taken_ = 0;
}

}  // namespace tovarel::http
