/*
 * Listens on a loopback port and keeps accepted sockets open without reading or writing, so a peer
 * that expects bytes stays blocked. An acceptor thread fills the held list and the count, while
 * the test's thread waits on the count and closes the list; one mutex guards both. Release is
 * final: later connections are still counted, but closed at once.
 */
#include "support/mute_relay.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/server_fixtures.hpp"

namespace tovarel::test {

MuteRelay::MuteRelay() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("the mute relay cannot listen");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

MuteRelay::~MuteRelay() {
  stopping_ = true;
  // Join before closing listener_, which the acceptor polls and accepts on.
  acceptor_.join();
  Release();
  ::close(listener_);
}

void MuteRelay::Accept() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    // The 50 ms limit lets the loop see stopping_ when nobody connects; otherwise the destructor's
    // join could wait for ever.
    if (::poll(&ready, 1, 50) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard lock(mu_);
    ++accepted_;
    if (released_) {
      ::close(connection);
    } else {
      held_.push_back(connection);
    }
    cv_.notify_all();
  }
}

bool MuteRelay::WaitForConnections(std::size_t count) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, kDeadlockGuard, [&] { return accepted_ >= count; });
}

void MuteRelay::Release() {
  std::lock_guard lock(mu_);
  released_ = true;
  for (const int connection : held_) ::close(connection);
  held_.clear();
}

}  // namespace tovarel::test
