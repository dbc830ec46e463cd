/*
 * Forwards TCP connections from its own loopback port to the target port, with one acceptor thread
 * and one pump thread per connection. Both descriptors of a connection are listed in open_ under
 * the mutex, and Cut wakes the pumps by shutting those down. The pump alone closes them, so Cut
 * never closes a descriptor that is still in use.
 */
#include "support/tcp_cut.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tovarel::test {
namespace {

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return at;
}

}  // namespace

TcpCut::TcpCut(unsigned short target_port) : target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at = Loopback(0);
  socklen_t size = sizeof at;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    throw std::runtime_error("TcpCut: cannot listen");
  }
  port_ = ntohs(at.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

TcpCut::~TcpCut() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // Cut ends the live pumps and makes the acceptor refuse a late connection. The acceptor is
  // joined next because it adds to pumps_, which must not grow while it is walked.
  Cut();
  acceptor_.join();
  for (auto& pump : pumps_) pump.join();
  ::close(listener_);
}

void TcpCut::Cut() {
  std::lock_guard lock(mu_);
  cut_ = true;
  for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
}

void TcpCut::Mend() {
  std::lock_guard lock(mu_);
  cut_ = false;
}

void TcpCut::Accept() {
  while (!stopping_) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) {
      if (stopping_) return;
      continue;
    }
    // Held from the test of cut_ until both descriptors are listed: a concurrent Cut either sees
    // them in open_ or is seen here.
    std::lock_guard lock(mu_);
    const int server = cut_ ? -1 : ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in target = Loopback(target_port_);
    if (server < 0 ||
        ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
      if (server >= 0) ::close(server);
      ::close(client);
      continue;
    }
    open_.push_back(client);
    open_.push_back(server);
    pumps_.emplace_back([this, client, server] { Pump(client, server); });
  }
}

// Copies both ways until either side ends or the link is cut, then closes both ends.
void TcpCut::Pump(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16384];
  for (bool open = true; open;) {
    // The 200 ms limit lets an idle pump notice stopping_.
    if (::poll(fds, 2, 200) < 0) break;
    for (int i = 0; i < 2 && open; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      // End of stream, an error or a short write on either side ends both directions.
      open = got > 0 && ::write(fds[1 - i].fd, buffer, static_cast<std::size_t>(got)) == got;
    }
    if (stopping_) break;
  }
  // Unlisting and closing under one lock keeps Cut from shutting down a descriptor number that has
  // since been reused.
  std::lock_guard lock(mu_);
  std::erase_if(open_, [&](int fd) { return fd == a || fd == b; });
  ::close(a);
  ::close(b);
}

}  // namespace tovarel::test
