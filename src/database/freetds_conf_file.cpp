/*
 * Copies the given text into an in-memory file, then publishes that file's /proc/self/fd path in
 * FREETDSCONF, so the variable changes only after every byte is in place.
 */
#include "database/freetds_conf_file.hpp"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovarel {

FreeTdsConfFile::FreeTdsConfFile(int fd) : fd_(fd), path_("/proc/self/fd/" + std::to_string(fd)) {}

FreeTdsConfFile::~FreeTdsConfFile() { close(fd_); }

Result<std::unique_ptr<FreeTdsConfFile>> FreeTdsConfFile::Install(std::string_view text) {
  const int fd = memfd_create("tovarel-freetds.conf", MFD_CLOEXEC);
  if (fd < 0) return Error(std::string("writing FreeTDS's configuration: ") + std::strerror(errno));
  // Owned from here on, so the error returns below also close the descriptor.
  std::unique_ptr<FreeTdsConfFile> file(new FreeTdsConfFile(fd));
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("writing FreeTDS's configuration: ") + std::strerror(errno));
    }
    // write may take less than asked: if 60 of 100 bytes go through, the next call sends the
    // remaining 40.
    written += static_cast<std::size_t>(n);
  }
  if (setenv("FREETDSCONF", file->path().c_str(), 1) != 0) {
    return Error(std::string("naming FreeTDS's configuration: ") + std::strerror(errno));
  }
  return file;
}

}  // namespace tovarel
