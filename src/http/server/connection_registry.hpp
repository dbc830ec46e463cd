#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/intrusive/list.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "http/server/connection_limits.hpp"

namespace tovarel::http {

// The open HTTP connections, counted against the cap and listed by what each is doing, so that
// near the cap the one that gives least can be closed to make room: first a connection reading a
// request that sends too little (nothing since its accept, or a header or body trickling in below
// a floor rate once a grace time has passed), the one that started longest ago first; then the
// kept-alive connection that has waited longest for its next request. A connection whose request
// is being answered is never chosen.
//
// A chosen connection is counted out at once, so its place goes to the newcomer, and asked to
// shut itself down on its own thread; it never touches a socket that is not its own.
class ConnectionRegistry {
 public:
  struct SlowFloor {
    std::chrono::milliseconds grace;  // a reader is not judged before this
    std::size_t bytes_per_second;     // a reader that sent less on average is slow
  };

  // One connection's place in the registry, owned by the connection; it leaves the registry, and
  // gives its place back unless it was chosen to close, when it goes. Called on the connection's
  // own thread.
  class Entry : public std::enable_shared_from_this<Entry> {
   public:
    Entry(ConnectionRegistry& registry, boost::asio::any_io_executor executor);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // How to shut the connection down, once it runs. False when it was chosen to close already,
    // or when the server is stopping.
    bool Attach(std::function<void()> shut_down);
    // Reading a request since now; what arrives is counted from here.
    void Reading(std::chrono::steady_clock::time_point now);
    void Arrived(std::size_t bytes) { arrived_.fetch_add(bytes, std::memory_order_relaxed); }
    // Kept alive, waiting for its next request since its last reply began to go out (taken before
    // the reply is written, so that no client sees it before the time exists). False when the
    // server is stopping: the connection closes instead.
    bool Idle(std::chrono::steady_clock::time_point since);
    // The server is stopping: the request being answered is the connection's last.
    bool Draining() const;
    // Its request is being answered.
    void Busy();
    // Its client left while its request waited for a lane: counted out at once, so that its
    // place goes to a newcomer before the lane reaches the request.
    void ClientLeft();

   private:
    friend class ConnectionRegistry;
    enum class Phase { kReading, kIdle, kBusy };
    // Needs the registry's lock. Each list stays in the order of since_.
    void MoveTo(Phase phase, std::chrono::steady_clock::time_point since);
    void ShutDown();
    // Waiting for a request of which nothing has arrived. Needs the registry's lock.
    bool Unused() const;

    ConnectionRegistry& registry_;
    const boost::asio::any_io_executor executor_;
    std::atomic<std::size_t> arrived_{0};
    // Guarded by the registry's lock:
    Phase phase_ = Phase::kBusy;
    boost::intrusive::list_member_hook<> listed_;  // in the list of phase_, unless busy
    std::chrono::steady_clock::time_point since_;
    bool counted_ = true;  // holds a place in the count
    bool closing_ = false;
    std::function<void()> shut_down_;
  };

  ConnectionRegistry(std::size_t cap, SlowFloor floor);

  // A place for a connection accepted now, reading its first request; nullptr at the cap.
  std::shared_ptr<Entry> Admit(boost::asio::any_io_executor executor);
  // Closes the connection that gives least and counts it out; false when none may be closed.
  bool CloseOne();
  // The server is stopping: closes every connection waiting for a request of which nothing has
  // arrived, now and whenever one comes to wait for its next request; the others close once
  // their request is answered.
  void Drain();

  std::size_t open() const { return count_.open(); }
  std::size_t cap() const { return count_.cap(); }
  bool FirstRefusal() { return count_.FirstRefusal(); }

 private:
  using EntryList = boost::intrusive::list<
      Entry,
      boost::intrusive::member_hook<Entry, boost::intrusive::list_member_hook<>, &Entry::listed_>>;

  Entry* Slowest(std::chrono::steady_clock::time_point now);  // needs mu_

  const SlowFloor floor_;
  ConnectionCount count_;
  std::mutex mu_;
  EntryList reading_;                  // by the start of their reading, oldest first
  EntryList idle_;                     // by the start of their wait, longest first
  std::atomic<bool> draining_{false};  // set under mu_
};

}  // namespace tovarel::http
