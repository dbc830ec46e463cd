// Any text that parses as an id writes back as canonical text that parses to the same id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/uuid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto id = tovarel::Uuid::Parse(text);
  if (!id) return 0;
  const std::string canonical = id->ToString();
  if (canonical.size() != 36) std::abort();
  for (char c : canonical) {
    const bool lower_hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
    if (!lower_hex) std::abort();
  }
  if (tovarel::Uuid::Parse(canonical) != id) std::abort();
  return 0;
}
