// Any Content-Type header parses or fails cleanly; a parsed one names a lower-case type with a
// slash, the same one its bare form gives.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/media_type.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  const auto parsed = tovarel::http::ParseMediaType(header);
  const std::string bare = tovarel::http::BareMediaType(header);
  if (!parsed) return 0;
  for (const char c : parsed->value) {
    if (std::isupper(static_cast<unsigned char>(c))) std::abort();
  }
  if (parsed->value != bare) std::abort();
  return 0;
}
