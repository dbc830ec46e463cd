#include "http/server/keep_alive.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

namespace tovarel::http {
namespace {

int Option(int socket, int level, int name) {
  int value = 0;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(socket, level, name, &value, &size), 0);
  return value;
}

// One lost probe must not end a connection: the user time-out, which also bounds how long probes
// may go unanswered, is no shorter than the time keep-alive takes to give up.
TEST(KeepAliveTest, AnAcceptedSocketGivesUpOnlyAfterEveryProbe) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  const KeepAliveFigures figures = SpreadKeepAlive();
  ASSERT_TRUE(ApplyKeepAlive(socket, figures));
  EXPECT_EQ(Option(socket, SOL_SOCKET, SO_KEEPALIVE), 1);
  const int idle = Option(socket, IPPROTO_TCP, TCP_KEEPIDLE);
  const int interval = Option(socket, IPPROTO_TCP, TCP_KEEPINTVL);
  const int probes = Option(socket, IPPROTO_TCP, TCP_KEEPCNT);
  EXPECT_EQ(idle, figures.idle.count());
  EXPECT_EQ(interval, 10);
  EXPECT_EQ(probes, 3);
  EXPECT_GE(Option(socket, IPPROTO_TCP, TCP_USER_TIMEOUT), (idle + interval * probes) * 1000);
  ::close(socket);
}

// Pages opened together must not probe together.
TEST(KeepAliveTest, IdleTimesAreSpreadOverHalfAMinute) {
  std::set<long> idles;
  for (int i = 0; i < 200; ++i) {
    const auto idle = SpreadKeepAlive().idle.count();
    EXPECT_GE(idle, 30);
    EXPECT_LT(idle, 60);
    idles.insert(idle);
  }
  EXPECT_GE(idles.size(), 20u);
}

}  // namespace
}  // namespace tovarel::http
