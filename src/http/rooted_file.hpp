#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tovarel::http {

// A file or directory opened by a path relative to a root directory, which it cannot leave: ".."
// elements and NUL bytes are refused (invalid_argument), symbolic links are resolved, and a real
// path outside the real root counts as missing (no_such_file_or_directory), as does a missing
// root. Other failures carry the system's error (permission_denied, not_a_directory, ...).
class RootedFile {
 public:
  static RootedFile Open(const std::filesystem::path& root, std::string_view relative,
                         std::error_code& ec);

  RootedFile(RootedFile&& other) noexcept;
  RootedFile& operator=(RootedFile&& other) noexcept;
  RootedFile(const RootedFile&) = delete;
  RootedFile& operator=(const RootedFile&) = delete;
  ~RootedFile();

  bool is_directory() const { return S_ISDIR(info_.st_mode); }
  bool is_regular() const { return S_ISREG(info_.st_mode); }
  std::uint64_t size() const { return static_cast<std::uint64_t>(info_.st_size); }
  std::chrono::sys_time<std::chrono::nanoseconds> modified() const;
  const std::filesystem::path& real_path() const { return real_path_; }

  // The whole content of a regular file.
  std::string ReadAll(std::error_code& ec) const;

 private:
  RootedFile() = default;

  int fd_ = -1;
  struct stat info_ {};
  std::filesystem::path real_path_;
};

}  // namespace tovarel::http
