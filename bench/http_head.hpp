// Reading an HTTP head from a blocking socket, as the benchmarks' own clients and servers do.
#pragma once

#include <unistd.h>

#include <optional>
#include <string>

namespace tovarel::bench {

// The head up to and including its blank line, read byte by byte so that nothing after it is
// taken from the socket; nothing when the peer closes or the read fails first.
inline std::optional<std::string> ReadHttpHead(int fd) {
  std::string head;
  char byte;
  while (!head.ends_with("\r\n\r\n")) {
    if (::read(fd, &byte, 1) != 1) return std::nullopt;
    head += byte;
  }
  return head;
}

}  // namespace tovarel::bench
