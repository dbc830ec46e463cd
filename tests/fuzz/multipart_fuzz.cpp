// The first line is a Content-Type value, the rest a multipart body. Parsing never fails other
// than cleanly, and every part it finds is a piece of the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/form.hpp"
#include "http/multipart.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view content_type = input.substr(0, newline);
  const std::string_view body =
      newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);

  (void)tovarel::http::ParseMultipart(content_type, body);

  const auto boundary = tovarel::http::MultipartBoundary(content_type);
  if (!boundary) return 0;
  const auto parts = tovarel::http::ReadMultipartParts(*boundary, body);
  if (!parts) return 0;
  std::size_t total = 0;
  for (const auto& part : *parts) {
    if (body.find(part.body) == std::string_view::npos) std::abort();
    total += part.body.size();
  }
  if (total > body.size()) std::abort();
  return 0;
}
