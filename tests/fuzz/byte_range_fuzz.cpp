// Feeds arbitrary Range headers to ParseRange; every range it gives must lie inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "http/static/byte_range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes pick the file size, the rest is the header value.
  std::uint64_t file_size = 0;
  if (size >= 2) {
    file_size = static_cast<std::uint64_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
  }
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  const auto parsed = tovarel::http::ParseRange(header, file_size);

  using Kind = tovarel::http::RangeRequest::Kind;
  if ((parsed.kind == Kind::kSatisfiable) == parsed.ranges.empty()) std::abort();
  for (const auto& range : parsed.ranges) {
    if (range.length == 0 || range.first >= file_size || range.length > file_size - range.first) {
      std::abort();
    }
  }
  return 0;
}
