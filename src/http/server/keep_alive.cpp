/*
 * Chooses the keep-alive timings for a connection and sets them on its socket as TCP options.
 */
#include "http/server/keep_alive.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <random>

namespace tovarel::http {

KeepAliveFigures SpreadKeepAlive() {
  // One generator per thread, seeded on first use, needs no lock.
  thread_local std::minstd_rand spread{std::random_device{}()};
  KeepAliveFigures figures;
  // Added to the default 30 s, this gives 30 to 59 whole seconds.
  figures.idle += std::chrono::seconds(std::uniform_int_distribution<int>(0, 29)(spread));
  return figures;
}

bool ApplyKeepAlive(int socket, const KeepAliveFigures& figures) {
  const int on = 1;
  const int idle = static_cast<int>(figures.idle.count());
  const int interval = static_cast<int>(figures.interval.count());
  // This option is in milliseconds, the others in seconds: 30 + 10 * 3 = 60 s becomes 60000.
  const auto user_timeout = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(figures.GiveUpAfter()).count());
  // Stops at the first refusal; options set before it stay set.
  return ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
         ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &figures.probes, sizeof figures.probes) ==
             0 &&
         ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout) ==
             0;
}

}  // namespace tovarel::http
