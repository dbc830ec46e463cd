// Feeds arbitrary text to ParseHttpDate; any date it accepts must survive formatting and reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/http_date.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = tovarel::http::ParseHttpDate(text);
  if (!parsed) return 0;
  if (tovarel::http::ParseHttpDate(tovarel::http::FormatHttpDate(*parsed)) != parsed) std::abort();
  return 0;
}
