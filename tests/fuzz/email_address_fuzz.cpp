// Whatever the input, the e-mail grammar answers without crashing, and an accepted address has
// the shape that mail headers and the SMTP envelope rely on: well-formed UTF-8, no control
// character outside quotes, no line break anywhere, and a domain after the last "@" made of two
// or more non-empty dot-separated labels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "mail/email_address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!tovarel::IsEmailAddress(text)) return 0;

  for (std::size_t pos = 0; pos < text.size();) {
    if (tovarel::NextCodePoint(text, pos) == tovarel::kInvalidCodePoint) std::abort();
  }
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) std::abort();
  if (text.front() == ' ' || text.back() == ' ') std::abort();

  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at == 0) std::abort();
  const std::string_view domain = text.substr(at + 1);
  if (domain.find('.') == std::string_view::npos) std::abort();
  if (domain.front() == '.' || domain.back() == '.') std::abort();
  if (domain.find("..") != std::string_view::npos) std::abort();
  for (const char c : domain) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || c == '"' || c == '[' || c == ']' || c == '<' || c == '>') std::abort();
  }
  // The local part is unquoted (no blank, no control) unless it is one quoted string.
  const std::string_view local = text.substr(0, at);
  if (local.front() != '"') {
    for (const char c : local) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == '"') std::abort();
    }
  } else if (local.size() < 3 || local.back() != '"') {
    std::abort();
  }
  return 0;
}
