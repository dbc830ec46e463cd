#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tovarel::test {

// A forwarder on 127.0.0.1 to a server on another loopback port, whose link the test can cut and
// mend: Cut closes every forwarded connection and turns new ones away (accepted and closed at
// once), as a network outage looks to a client, while the server behind keeps what it holds;
// Mend forwards again.
class TcpCut {
 public:
  explicit TcpCut(unsigned short target_port);  // throws when it cannot listen
  ~TcpCut();
  TcpCut(const TcpCut&) = delete;
  TcpCut& operator=(const TcpCut&) = delete;

  unsigned short port() const { return port_; }
  void Cut();
  void Mend();

 private:
  void Accept();
  void Pump(int from, int to);

  const unsigned short target_port_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::mutex mu_;
  std::vector<int> open_;  // both ends of every forwarded connection
  bool cut_ = false;
  std::atomic<bool> stopping_ = false;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

}  // namespace tovarel::test
