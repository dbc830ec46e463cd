#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "http/static/file_descriptor.hpp"
#include "http/static/rooted_file.hpp"

namespace tovarel::http {

// A directory that files are opened beneath, by paths relative to it that cannot leave it.
//
// ".." elements and NUL bytes are refused (invalid_argument). Symbolic links are followed as long
// as they stay inside the directory, wherever they point from; a link that leads outside counts
// as missing (no_such_file_or_directory), as does a missing root. Other failures carry the
// system's error (permission_denied, not_a_directory, ...).
//
// Whatever is at the path now is used: a root put there later, or swapped in for the old one by a
// rename, and the file a name leads to now. To spare the lookups, the root and the regular files
// opened are held open, and a file held is used again only while its name still leads to that
// very file, unchanged in its status (one stat of the name). Safe to use from several threads.
class RootDirectory {
 public:
  explicit RootDirectory(std::filesystem::path path);
  ~RootDirectory();
  RootDirectory(const RootDirectory&) = delete;
  RootDirectory& operator=(const RootDirectory&) = delete;

  RootedFile Open(std::string_view relative, std::error_code& ec) const;

 private:
  // What a descriptor held open was opened as.
  struct Held {
    std::shared_ptr<const FileDescriptor> fd;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed {};  // ctime: moves with every change to the file or its status
  };

  std::optional<RootedFile> OpenHeld(const std::string& name) const;
  void Hold(const std::string& name, const RootedFile& file) const;
  std::shared_ptr<const FileDescriptor> Root(std::error_code& ec) const;
  RootedFile OpenBelow(int root, const char* relative, std::error_code& ec) const;
  int OpenThroughOutsideLinks(int root, const char* relative, std::error_code& ec) const;

  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  mutable Held root_;                                    // guarded by mutex_
  mutable std::unordered_map<std::string, Held> files_;  // guarded by mutex_
};

}  // namespace tovarel::http
