/*
 * Opens a path beneath a root directory and keeps its descriptor, fstat result and resolved path
 * together. Open checks the spelling first, then resolves root and target through the filesystem
 * and compares them before opening; failures come back through ec. Moves hand the descriptor on,
 * and the destructor closes it.
 */
#include "http/rooted_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tovarel::http {
namespace {

namespace fs = std::filesystem;

// Compares whole elements, so "a/../b" is caught and "a..b" is not.
bool HasDotDotElement(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Works by path elements, not characters: under root /srv/www, /srv/www/a is within and /srv/www2
// is not. The root itself counts as within.
bool IsWithin(const fs::path& root, const fs::path& path) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

std::error_code LastSystemError() { return {errno, std::system_category()}; }

}  // namespace

RootedFile RootedFile::Open(const fs::path& root, std::string_view relative, std::error_code& ec) {
  ec.clear();
  RootedFile file;
  if (relative.find('\0') != std::string_view::npos || HasDotDotElement(relative)) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return file;
  }
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return file;

  while (relative.starts_with('/')) relative.remove_prefix(1);
  // An absolute right-hand side would replace real_root in the join, hence the stripped slashes. A
  // missing tail is tolerated here, so open reports a nonexistent file.
  const fs::path real = fs::weakly_canonical(real_root / fs::path(relative), ec);
  if (ec) return file;
  if (!IsWithin(real_root, real)) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return file;
  }

  // O_NOFOLLOW: the path is already resolved, so a link found here was put in since; O_NONBLOCK:
  // opening a FIFO must not wait for a writer.
  file.fd_ = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (file.fd_ < 0) {
    ec = LastSystemError();
    return file;
  }
  if (::fstat(file.fd_, &file.info_) != 0) {
    // The returned object still owns the descriptor, and its destructor closes it.
    ec = LastSystemError();
    return file;
  }
  file.real_path_ = real;
  return file;
}

// Leaves -1 behind, so that only the new owner closes the descriptor.
RootedFile::RootedFile(RootedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      info_(other.info_),
      real_path_(std::move(other.real_path_)) {}

RootedFile& RootedFile::operator=(RootedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    info_ = other.info_;
    real_path_ = std::move(other.real_path_);
  }
  return *this;
}

RootedFile::~RootedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::chrono::sys_time<std::chrono::nanoseconds> RootedFile::modified() const {
  using namespace std::chrono;
  return sys_time<nanoseconds>{seconds{info_.st_mtim.tv_sec} + nanoseconds{info_.st_mtim.tv_nsec}};
}

std::string RootedFile::ReadAll(std::error_code& ec) const {
  ec.clear();
  std::string content;
  content.reserve(size());
  char buffer[64 * 1024];
  while (true) {
    const ssize_t count = ::read(fd_, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      ec = LastSystemError();
      // Bytes gathered before the failure are dropped.
      return {};
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
  return content;
}

}  // namespace tovarel::http
