/*
 * Takes a file's stamp with a single stat call, which follows symbolic links, so a link yields the
 * stamp of its target.
 */
#include "base/file_stamp.hpp"

#include <sys/stat.h>

namespace tovarel {

std::optional<FileStamp> StampOf(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{info.st_dev,         info.st_ino,          info.st_size,
                   info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec,
                   info.st_ctim.tv_nsec};
}

}  // namespace tovarel
