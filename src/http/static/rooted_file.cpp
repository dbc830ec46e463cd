/*
 * Keeps an open descriptor together with one status reading, and reads file content or directory
 * entries through that descriptor instead of by path. The status is taken once, so type, size and
 * time all describe the same moment, while ReadAll and Entries see what is there when they run.
 * Calls that take an error code clear it first, so an empty code on return means success.
 */
#include "http/static/rooted_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

#include "http/static/system_error.hpp"

namespace tovarel::http {
namespace {

struct DirectoryCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entry type settles the plain cases without a system call. For links and unknown types,
// fstatat with flags 0 follows the link; a dangling one fails there and counts as no directory.
bool LeadsToDirectory(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat info {};
  return ::fstatat(::dirfd(dir), entry.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

RootedFile RootedFile::Adopt(int fd, std::error_code& ec) {
  ec.clear();
  RootedFile file;
  file.fd_ = std::make_shared<const FileDescriptor>(fd);
  if (::fstat(fd, &file.info_) != 0) ec = LastSystemError();
  return file;
}

RootedFile RootedFile::Share(std::shared_ptr<const FileDescriptor> fd, const struct stat& info) {
  RootedFile file;
  file.fd_ = std::move(fd);
  file.info_ = info;
  return file;
}

std::chrono::sys_time<std::chrono::nanoseconds> RootedFile::modified() const {
  using namespace std::chrono;
  return sys_time<nanoseconds>{seconds{info_.st_mtim.tv_sec} + nanoseconds{info_.st_mtim.tv_nsec}};
}

std::string RootedFile::ReadAll(std::error_code& ec) const {
  ec.clear();
  std::string content(size(), '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    // pread leaves the file offset alone, so holders sharing this descriptor do not disturb each
    // other's reads.
    const ssize_t count = ::pread(fd_->get(), content.data() + filled, content.size() - filled,
                                  static_cast<off_t>(filled));
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      ec = LastSystemError();
      return {};
    }
    filled += static_cast<std::size_t>(count);
  }
  content.resize(filled);
  return content;
}

std::vector<ListingEntry> RootedFile::Entries(std::error_code& ec) const {
  ec.clear();
  // A descriptor of its own: the directory stream moves through, and closes, what it is given.
  const int own = ::openat(fd_->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) {
    ec = LastSystemError();
    return {};
  }
  const std::unique_ptr<DIR, DirectoryCloser> dir(::fdopendir(own));
  if (!dir) {
    // The error is taken before close, which may overwrite errno.
    ec = LastSystemError();
    ::close(own);
    return {};
  }
  std::vector<ListingEntry> entries;
  while (true) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each round because fstatat in LeadsToDirectory may have set it.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), LeadsToDirectory(dir.get(), *entry)});
  }
  if (errno != 0) {
    ec = LastSystemError();
    return {};
  }
  return entries;
}

}  // namespace tovarel::http
