/*
 * Takes one snapshot of the process's memory, descriptors and CPU time from procfs, getrlimit and
 * getrusage. The sources are read independently: one that fails leaves its own fields empty, or
 * the CPU time at zero, and the rest are still filled.
 */
#include "app/process_metrics.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace tovarel {
namespace {

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Counts the process's descriptors without opening more than the one that lists them, which is
// left out of the count.
std::optional<std::uint64_t> CountOpenFiles() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::uint64_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  // With descriptors 0, 1 and 2 open, the loop counts 4, and 3 is returned. The test keeps an
  // empty listing from wrapping round to a huge unsigned number.
  return count > 0 ? count - 1 : 0;
}

}  // namespace

ProcessUsage ReadProcessUsage() {
  ProcessUsage usage;
  const long page = ::sysconf(_SC_PAGESIZE);
  std::uint64_t size_pages = 0;
  std::uint64_t resident_pages = 0;
  if (std::ifstream statm("/proc/self/statm"); page > 0 && statm >> size_pages >> resident_pages) {
    usage.virtual_bytes = size_pages * static_cast<std::uint64_t>(page);
    usage.resident_bytes = resident_pages * static_cast<std::uint64_t>(page);
  }
  usage.open_files = CountOpenFiles();
  // An unlimited soft limit leaves max_files empty, so RLIM_INFINITY is not reported as a number.
  if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    usage.max_files = static_cast<std::uint64_t>(limit.rlim_cur);
  }
  if (rusage used{}; ::getrusage(RUSAGE_SELF, &used) == 0) {
    usage.cpu_seconds = Seconds(used.ru_utime) + Seconds(used.ru_stime);
  }
  return usage;
}

}  // namespace tovarel
