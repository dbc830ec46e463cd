#include "http/root_directory.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace tovarel::http {
namespace {

namespace fs = std::filesystem;

// O_NONBLOCK: opening a FIFO must not wait for a writer.
constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::error_code LastSystemError() { return {errno, std::system_category()}; }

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

bool IsWithin(const fs::path& root, const fs::path& path) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// A descriptor, or -errno. The kernel asks for another try when a rename elsewhere meanwhile
// kept it from telling whether a ".." stayed beneath the directory.
int OpenAt2(int directory, const char* path, std::uint64_t resolve) {
  open_how how{};
  how.flags = kFileFlags;
  how.resolve = resolve;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, directory, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || (errno == EAGAIN && attempt < 4)) continue;
    return -errno;
  }
}

}  // namespace

// The directory found at the path, held open by a descriptor that names it and nothing else.
class RootDirectory::Handle {
 public:
  Handle(int fd, const struct stat& info) : fd_(fd), device_(info.st_dev), inode_(info.st_ino) {}
  ~Handle() { ::close(fd_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  int fd() const { return fd_; }
  bool Is(const struct stat& info) const { return info.st_dev == device_ && info.st_ino == inode_; }
  bool Removed() const {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 && info.st_nlink == 0;
  }

 private:
  const int fd_;
  const dev_t device_;
  const ino_t inode_;
};

RootDirectory::RootDirectory(fs::path path) : path_(std::move(path)) {}

RootDirectory::~RootDirectory() = default;

RootedFile RootDirectory::Open(std::string_view relative, std::error_code& ec) const {
  ec.clear();
  if (relative.find('\0') != std::string_view::npos || HasDotDotElement(relative)) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  while (relative.starts_with('/')) relative.remove_prefix(1);
  const std::string name = relative.empty() ? "." : std::string(relative);

  std::shared_ptr<const Handle> root = Current(ec);
  if (!root) return {};
  RootedFile file = OpenBelow(*root, name.c_str(), ec);
  // A root removed and made again may come back with the inode number of the one held open, so
  // that the look at its path could not tell them apart; the one held is empty for good.
  if (ec == std::errc::no_such_file_or_directory && root->Removed()) {
    root = Reopen(ec);
    if (!root) return {};
    file = OpenBelow(*root, name.c_str(), ec);
  }
  return file;
}

std::shared_ptr<const RootDirectory::Handle> RootDirectory::Current(std::error_code& ec) const {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) {
    ec = LastSystemError();
    return nullptr;
  }
  if (!S_ISDIR(info.st_mode)) {
    ec = std::make_error_code(std::errc::not_a_directory);
    return nullptr;
  }
  {
    const std::lock_guard lock(mutex_);
    if (handle_ && handle_->Is(info)) return handle_;
  }
  return Reopen(ec);
}

std::shared_ptr<const RootDirectory::Handle> RootDirectory::Reopen(std::error_code& ec) const {
  const int fd = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    ec = LastSystemError();
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ec = LastSystemError();
    ::close(fd);
    return nullptr;
  }
  auto handle = std::make_shared<const Handle>(fd, info);
  const std::lock_guard lock(mutex_);
  handle_ = handle;
  return handle;
}

RootedFile RootDirectory::OpenBelow(const Handle& root, const char* relative,
                                    std::error_code& ec) const {
  ec.clear();
  int fd = OpenAt2(root.fd(), relative, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  // Refused when a link leaves by its name (an absolute target, or ".." past the root), though
  // it may land inside again; and where the kernel has no openat2.
  if (fd == -EXDEV || fd == -ENOSYS) {
    fd = OpenThroughOutsideLinks(root, relative, ec);
    if (ec) return {};
  }
  if (fd < 0) {
    ec = {-fd, std::system_category()};
    return {};
  }
  return RootedFile::Adopt(fd, ec);
}

// Resolves the links on the path by name, then opens the real path if it lies under the real
// root. The real path holds no links, so one met on the way was put in since: it is refused.
int RootDirectory::OpenThroughOutsideLinks(const Handle& root, const char* relative,
                                           std::error_code& ec) const {
  const fs::path real_root = fs::canonical(path_, ec);
  if (ec) return -1;
  const fs::path real = fs::weakly_canonical(real_root / relative, ec);
  if (ec) return -1;
  if (!IsWithin(real_root, real)) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return -1;
  }
  fs::path inner = real.lexically_relative(real_root);
  if (inner.empty()) inner = ".";
  const int fd = OpenAt2(root.fd(), inner.c_str(), RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
  if (fd != -ENOSYS) return fd;
  // Without openat2 only the last element can be held to this.
  const int plain = ::openat(root.fd(), inner.c_str(), kFileFlags | O_NOFOLLOW);
  return plain >= 0 ? plain : -errno;
}

}  // namespace tovarel::http
