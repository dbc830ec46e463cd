#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "http/directory_listing.hpp"

namespace tovarel::http {

// An open file or directory, as RootDirectory::Open gives it. Owns its descriptor.
class RootedFile {
 public:
  RootedFile() = default;  // holds nothing: what a failed open gives

  // Takes ownership of the descriptor `fd` and reads its status.
  static RootedFile Adopt(int fd, std::error_code& ec);

  RootedFile(RootedFile&& other) noexcept;
  RootedFile& operator=(RootedFile&& other) noexcept;
  RootedFile(const RootedFile&) = delete;
  RootedFile& operator=(const RootedFile&) = delete;
  ~RootedFile();

  bool is_directory() const { return S_ISDIR(info_.st_mode); }
  bool is_regular() const { return S_ISREG(info_.st_mode); }
  std::uint64_t size() const { return static_cast<std::uint64_t>(info_.st_size); }
  std::chrono::sys_time<std::chrono::nanoseconds> modified() const;

  // The content of a regular file: as many bytes as it held when it was opened, or fewer when it
  // has shrunk since.
  std::string ReadAll(std::error_code& ec) const;

  // The entries of a directory, without "." and "..", in no particular order. A symbolic link
  // counts as a directory when it leads to one.
  std::vector<ListingEntry> Entries(std::error_code& ec) const;

 private:
  int fd_ = -1;
  struct stat info_ {};
};

}  // namespace tovarel::http
