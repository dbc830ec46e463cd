#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovarel::test {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes. Throws std::runtime_error when it cannot be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes text to a file, replacing it; throws when it cannot.
void WriteFile(const std::filesystem::path& file, std::string_view text);
// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);

}  // namespace tovarel::test
