// Feeds arbitrary bytes to CleanPath and checks the properties the router relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/path_clean.hpp"

namespace {

// Aborts so that the fuzzer records the input as a crash; unlike assert, it still works when
// NDEBUG is defined.
void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = tovarel::http::CleanPath(input);

  Require(cleaned.starts_with('/'));
  Require(cleaned.find("//") == std::string::npos);
  Require(cleaned.find("/../") == std::string::npos);
  Require(cleaned.find("/./") == std::string::npos);
  // The searches above need a slash after the dots, so a path ending in "/a/.." would slip past
  // them.
  Require(!cleaned.ends_with("/..") && !cleaned.ends_with("/."));
  // The root is exempt: ".." may clean to "/" although the input has no final slash.
  Require(cleaned == "/" || cleaned.ends_with('/') == input.ends_with('/'));
  Require(cleaned.size() <= input.size() + 2);
  Require(tovarel::http::CleanPath(cleaned) == cleaned);
  return 0;
}
