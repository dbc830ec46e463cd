// Resident memory of idle WebSockets: serves WebSockets through the server's WebSocket layer,
// opens N connections from a child process and reports the growth of this process's resident
// memory per connection. Usage: websocket_idle_memory [N ...]   (default 10000)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/server/server.hpp"
#include "http/websocket.hpp"
#include "http_head.hpp"
#include "resident_memory.hpp"

namespace {

using namespace tovarel;
using bench::ReadHttpHead;
using bench::ResidentKiB;

// Opens count WebSockets to port, spread over loopback source addresses 127.0.0.2 and up, keeps
// them open until told to stop on its standard input, and reports readiness by writing one byte.
[[noreturn]] void RunClients(unsigned short port, int count, int ready_fd, int stop_fd) {
  std::vector<int> sockets;
  const std::string handshake =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7f000002 + static_cast<unsigned>(i / 20000));
    ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(0x7f000001);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 ||
        ::write(fd, handshake.data(), handshake.size()) < 0) {
      std::perror("connect");
      std::_Exit(1);
    }
    const std::optional<std::string> reply = ReadHttpHead(fd);
    if (!reply || !reply->starts_with("HTTP/1.1 101")) std::_Exit(1);
    sockets.push_back(fd);
  }
  char byte = 1;
  (void)!::write(ready_fd, &byte, 1);
  (void)!::read(stop_fd, &byte, 1);
  std::_Exit(0);
}

bool Measure(http::Server& server, int count) {
  int ready[2], stop[2];
  if (::pipe(ready) != 0 || ::pipe(stop) != 0) return false;
  const long before = ResidentKiB();
  const pid_t child = ::fork();
  if (child == 0) RunClients(server.port(), count, ready[1], stop[0]);
  char byte = 0;
  if (::read(ready[0], &byte, 1) != 1) {
    std::cerr << "the clients failed\n";
    return false;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let the last handshakes settle
  const long after = ResidentKiB();
  std::printf("%d idle WebSockets: resident %ld KiB -> %ld KiB, %.2f KiB per connection\n", count,
              before, after, static_cast<double>(after - before) / count);
  (void)!::write(stop[1], &byte, 1);
  ::waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], stop[0], stop[1]}) ::close(fd);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let the server see them go
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts.push_back(10000);

  http::RaiseOpenFileLimit();
  http::ServerOptions options;
  options.listen_addr = "127.0.0.1:0";
  options.io_threads = 2;
  options.max_connections = 4096;
  options.max_websockets = 100000;
  http::Server server(options, [](http::ResponseWriter& w, http::Request& r) {
    if (!http::CheckWebSocketHandshake(w, r)) return http::Done();
    return http::Upgrade({});
  });
  if (auto ec = server.Start()) {
    std::cerr << "cannot start: " << ec.message() << "\n";
    return 1;
  }
  // One connection first, so that the threads' first allocations are not counted.
  if (!Measure(server, 16)) return 1;
  for (int count : counts) {
    if (!Measure(server, count)) return 1;
  }
  server.Stop();
  return 0;
}
