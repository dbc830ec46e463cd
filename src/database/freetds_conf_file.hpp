#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovarel {

// FreeTDS's configuration for this process, held in an anonymous in-memory file for as long as
// the object lives and named to FreeTDS through the environment (FREETDSCONF), which FreeTDS reads
// at each new connection. The environment holds one name: the file installed last is the one in
// use.
class FreeTdsConfFile {
 public:
  static Result<std::unique_ptr<FreeTdsConfFile>> Install(std::string_view text);
  ~FreeTdsConfFile();
  FreeTdsConfFile(const FreeTdsConfFile&) = delete;
  FreeTdsConfFile& operator=(const FreeTdsConfFile&) = delete;

  // The name FreeTDS opens the file by.
  const std::string& path() const { return path_; }

 private:
  explicit FreeTdsConfFile(int fd);

  int fd_;
  std::string path_;
};

}  // namespace tovarel
