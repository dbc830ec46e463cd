#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace tovarel::http {

// Bytes of replies built on the lanes and not yet written, across every connection. A step may
// start on a lane thread only while fewer bytes than the budget are held and no one waits before
// it; otherwise it goes back to its connection's thread and waits there, in order, until room
// frees (ReplyBudget::Wait). At most the budget plus one reply for each lane thread is then held.
//
// Room is handed on one waiter at a time: the woken waiter holds the turn until its step starts,
// and the start hands the turn to the next while room is left. Steps that must run (after a
// committed change) are counted but never held back.
class ReplyBudget {
 public:
  explicit ReplyBudget(std::uint64_t bytes) : limit_(bytes) {}
  ReplyBudget(const ReplyBudget&) = delete;
  ReplyBudget& operator=(const ReplyBudget&) = delete;

  // On a lane thread, before a step that may be held back. True: it may start. woken says that
  // the step comes from a wait that was woken, and so holds the turn; refused, it gives the turn
  // up and waits again first in line.
  bool TryStart(bool woken);
  // A woken step that will not start after all (its client left, or it waited too long): the
  // turn goes to the next waiter.
  void PassTurn();

  void Take(std::uint64_t bytes);
  void Give(std::uint64_t bytes);
  std::uint64_t held() const;
  std::uint64_t limit() const { return limit_; }
  // Steps waiting for room now.
  std::size_t waiting() const;

  // After the server has stopped serving: no waiter is woken any more.
  void Close();

  class Wait;

 private:
  struct Waiter {
    boost::asio::any_io_executor executor;
    boost::asio::steady_timer* timer = nullptr;  // in the waiting coroutine; null once it left
    bool woken = false;                          // guarded by mu_
  };
  void Enqueue(const std::shared_ptr<Waiter>& waiter, bool first);
  // Ends a wait; true when it was woken and so holds the turn.
  bool Withdraw(const std::shared_ptr<Waiter>& waiter);
  void WakeNextLocked();

  const std::uint64_t limit_;
  mutable std::mutex mu_;
  std::uint64_t held_ = 0;
  bool turn_out_ = false;  // a woken waiter is on its way to a lane thread
  bool closed_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// One wait for room, on the connection's thread: it ends when the waiter is woken, when the
// timer's deadline passes, or when the timer is cancelled (the client left). The timer belongs to
// the waiting coroutine and is only touched on its thread.
class ReplyBudget::Wait {
 public:
  // first: a step that was woken before and found the budget spent again when it came to start
  // waits at the head of the queue.
  Wait(ReplyBudget& budget, boost::asio::steady_timer& timer, bool first);
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;
  // A wait that ends unwoken leaves the queue; a woken one that ends without its step having
  // started hands the turn on (see PassTurn).
  ~Wait();

  // After the timer's wait has completed: true when room was found for this waiter.
  bool End();

 private:
  ReplyBudget& budget_;
  std::shared_ptr<Waiter> waiter_;
  bool ended_ = false;
};

// One reply's bytes on the budget, from when it is built until its write completes.
class ReplyShare {
 public:
  explicit ReplyShare(ReplyBudget& budget) : budget_(budget) {}
  ReplyShare(const ReplyShare&) = delete;
  ReplyShare& operator=(const ReplyShare&) = delete;
  ~ReplyShare() { Release(); }

  // The reply now holds that many bytes.
  void Cover(std::uint64_t bytes);
  void Release();

 private:
  ReplyBudget& budget_;
  std::uint64_t taken_ = 0;
};

}  // namespace tovarel::http
