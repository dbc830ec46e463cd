#pragma once

#include <cstdint>
#include <optional>

namespace tovarel {

// What the process uses now, read from /proc and the kernel at each call.
struct ProcessUsage {
  std::optional<std::uint64_t> resident_bytes;  // /proc/self/statm
  std::optional<std::uint64_t> virtual_bytes;
  std::optional<std::uint64_t> open_files;  // entries of /proc/self/fd
  std::optional<std::uint64_t> max_files;   // the soft open-file limit
  double cpu_seconds = 0;                   // user and system time so far
};

ProcessUsage ReadProcessUsage();

}  // namespace tovarel
