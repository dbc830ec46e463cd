#pragma once

#include <filesystem>
#include <optional>

namespace tovarel {

// What identifies one state of a file: which file it is (device and inode), its size, and its
// modification and change times to the nanosecond. Content read from a file can be kept while
// its stamp stays the same.
struct FileStamp {
  unsigned long long device = 0, inode = 0;
  long long size = 0, modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of file now; nothing when it cannot be looked at.
std::optional<FileStamp> StampOf(const std::filesystem::path& file);

}  // namespace tovarel
