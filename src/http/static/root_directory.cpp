#include "http/static/root_directory.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "http/static/system_error.hpp"

namespace tovarel::http {
namespace {

namespace fs = std::filesystem;

// O_NONBLOCK: opening a FIFO must not wait for a writer.
constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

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

// Enough for the assets of a site; past it, every held file is let go at once.
constexpr std::size_t kMaxHeldFiles = 256;

bool SameFile(const struct stat& a, dev_t device, ino_t inode) {
  return a.st_dev == device && a.st_ino == inode;
}

}  // namespace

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

  if (std::optional<RootedFile> held = OpenHeld(name)) return std::move(*held);
  const std::shared_ptr<const FileDescriptor> root = Root(ec);
  if (!root) return {};
  RootedFile file = OpenBelow(root->get(), name.c_str(), ec);
  if (!ec && file.is_regular()) Hold(name, file);
  return file;
}

// The descriptor held for the name, when the name still leads to that file and neither its
// content nor its status has changed since. The inode cannot be another file's meanwhile: the
// descriptor held keeps its number taken. Reaching the same file by another way (a link put in
// since) shows nothing new: it was read beneath the root.
std::optional<RootedFile> RootDirectory::OpenHeld(const std::string& name) const {
  Held held;
  {
    const std::lock_guard lock(mutex_);
    const auto found = files_.find(name);
    if (found == files_.end()) return std::nullopt;
    held = found->second;
  }
  struct stat info {};
  const std::string path = path_.native() + "/" + name;
  if (::stat(path.c_str(), &info) == 0 && SameFile(info, held.device, held.inode) &&
      info.st_ctim.tv_sec == held.changed.tv_sec && info.st_ctim.tv_nsec == held.changed.tv_nsec) {
    return RootedFile::Share(std::move(held.fd), info);
  }
  const std::lock_guard lock(mutex_);
  const auto found = files_.find(name);
  if (found != files_.end() && found->second.fd == held.fd) files_.erase(found);
  return std::nullopt;
}

void RootDirectory::Hold(const std::string& name, const RootedFile& file) const {
  const struct stat& info = file.info();
  const std::lock_guard lock(mutex_);
  if (files_.size() >= kMaxHeldFiles && !files_.contains(name)) files_.clear();
  files_[name] = Held{file.descriptor(), info.st_dev, info.st_ino, info.st_ctim};
}

// The directory at the path now, held open by a descriptor that names it and nothing else.
std::shared_ptr<const FileDescriptor> RootDirectory::Root(std::error_code& ec) const {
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
    if (root_.fd && SameFile(info, root_.device, root_.inode)) return root_.fd;
  }
  const int fd = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    ec = LastSystemError();
    return nullptr;
  }
  auto descriptor = std::make_shared<const FileDescriptor>(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    ec = LastSystemError();
    return nullptr;
  }
  const std::lock_guard lock(mutex_);
  root_ = Held{descriptor, opened.st_dev, opened.st_ino, opened.st_ctim};
  return descriptor;
}

RootedFile RootDirectory::OpenBelow(int root, const char* relative, std::error_code& ec) const {
  ec.clear();
  int fd = OpenAt2(root, relative, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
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
int RootDirectory::OpenThroughOutsideLinks(int root, const char* relative,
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
  const int fd = OpenAt2(root, inner.c_str(), RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
  if (fd != -ENOSYS) return fd;
  // Without openat2 only the last element can be held to this.
  const int plain = ::openat(root, inner.c_str(), kFileFlags | O_NOFOLLOW);
  return plain >= 0 ? plain : -errno;
}

}  // namespace tovarel::http
