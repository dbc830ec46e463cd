#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace tovarel::test {

// A relay on 127.0.0.1 that accepts connections and says nothing, so that a mail client waits for
// its greeting and holds its thread until the test releases it. Release (or the end of the
// object) closes every connection, which ends the waiting sends with an error.
class MuteRelay {
 public:
  MuteRelay();  // throws when it cannot listen
  ~MuteRelay();
  MuteRelay(const MuteRelay&) = delete;
  MuteRelay& operator=(const MuteRelay&) = delete;

  unsigned short port() const { return port_; }
  // True once count connections have been accepted; false when the deadlock guard ran out.
  bool WaitForConnections(std::size_t count);
  // Closes the connections accepted so far and those that come later.
  void Release();

 private:
  void Accept();

  int listener_ = -1;
  unsigned short port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> held_;
  std::size_t accepted_ = 0;
  bool released_ = false;
  std::atomic<bool> stopping_ = false;
  std::thread acceptor_;
};

}  // namespace tovarel::test
