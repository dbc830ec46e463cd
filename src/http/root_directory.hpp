#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "http/rooted_file.hpp"

namespace tovarel::http {

// A directory that files are opened beneath, by paths relative to it that cannot leave it.
//
// ".." elements and NUL bytes are refused (invalid_argument). Symbolic links are followed as long
// as they stay inside the directory, wherever they point from; a link that leads outside counts
// as missing (no_such_file_or_directory), as does a missing root. Other failures carry the
// system's error (permission_denied, not_a_directory, ...).
//
// The directory is held open between calls, and its path is looked at on each (one stat), so
// that whatever directory is at the path now is used: one put there later, or swapped in for the
// old one by a rename. Safe to use from several threads at once.
class RootDirectory {
 public:
  explicit RootDirectory(std::filesystem::path path);
  ~RootDirectory();
  RootDirectory(const RootDirectory&) = delete;
  RootDirectory& operator=(const RootDirectory&) = delete;

  RootedFile Open(std::string_view relative, std::error_code& ec) const;

 private:
  class Handle;

  std::shared_ptr<const Handle> Current(std::error_code& ec) const;
  std::shared_ptr<const Handle> Reopen(std::error_code& ec) const;
  RootedFile OpenBelow(const Handle& root, const char* relative, std::error_code& ec) const;
  int OpenThroughOutsideLinks(const Handle& root, const char* relative, std::error_code& ec) const;

  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const Handle> handle_;
};

}  // namespace tovarel::http
