#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "http/static/directory_listing.hpp"
#include "http/static/file_descriptor.hpp"

namespace tovarel::http {

// An open file or directory, as RootDirectory::Open gives it, with its status as it was when
// opened. The descriptor may be shared with other opens of the same file.
class RootedFile {
 public:
  RootedFile() = default;  // holds nothing: what a failed open gives

  // Takes ownership of the descriptor `fd` and reads its status.
  static RootedFile Adopt(int fd, std::error_code& ec);
  // A descriptor already open, with the status just read for it.
  static RootedFile Share(std::shared_ptr<const FileDescriptor> fd, const struct stat& info);

  bool is_directory() const { return S_ISDIR(info_.st_mode); }
  bool is_regular() const { return S_ISREG(info_.st_mode); }
  std::uint64_t size() const { return static_cast<std::uint64_t>(info_.st_size); }
  std::chrono::sys_time<std::chrono::nanoseconds> modified() const;
  const struct stat& info() const { return info_; }
  const std::shared_ptr<const FileDescriptor>& descriptor() const { return fd_; }

  // The content of a regular file, from its start: size() bytes, or fewer when it has shrunk.
  std::string ReadAll(std::error_code& ec) const;

  // The entries of a directory, without "." and "..", in no particular order. A symbolic link
  // counts as a directory when it leads to one.
  std::vector<ListingEntry> Entries(std::error_code& ec) const;

 private:
  std::shared_ptr<const FileDescriptor> fd_;
  struct stat info_ {};
};

}  // namespace tovarel::http
