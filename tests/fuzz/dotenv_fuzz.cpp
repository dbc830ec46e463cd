// Feeds arbitrary bytes to the .env parser: it must never crash, and every key it accepts must be
// a well-formed key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/dotenv.hpp"

namespace {

bool IsKey(std::string_view key) {
  if (key.empty() || (key.front() >= '0' && key.front() <= '9')) return false;
  for (const char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tovarel::ParseDotenv(text);
  if (!parsed) return 0;
  for (const auto& entry : *parsed) {
    if (!IsKey(entry.key)) std::abort();
    if (entry.value.size() > size) std::abort();
  }
  return 0;
}
