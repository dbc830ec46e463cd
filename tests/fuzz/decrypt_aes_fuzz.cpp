// Opens arbitrary text as a link token: it must fail cleanly, never crash. Every input is also
// sealed and opened again, which must give it back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crypto/crypto_helper.hpp"

namespace {
constexpr std::string_view kKey = "fuzzing-key-0123456789abcdef0123";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)tovarel::OpenToken(kKey, input);

  auto token = tovarel::SealToken(kKey, input);
  if (!token) std::abort();
  auto opened = tovarel::OpenToken(kKey, *token);
  if (!opened || *opened != input) std::abort();
  return 0;
}
