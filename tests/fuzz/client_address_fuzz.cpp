// Input: three lines, the trusted proxy list, the connection's address, then the
// "X-Forwarded-For" value (the rest of the input).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/client_address.hpp"

namespace {

std::string_view NextLine(std::string_view& text) {
  const auto end = text.find('\n');
  const auto line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto list = NextLine(input);
  const auto remote = NextLine(input);

  auto proxies = tovarel::TrustedProxies::Parse(list);
  if (!proxies.ok()) return 0;
  auto request = tovarel::http::MakeRequest("POST", "/auth/login");
  request.remote_addr = std::string(remote);
  request.headers.Add("X-Forwarded-For", std::string(input));
  const auto address = tovarel::ClientAddress(request, *proxies);
  if (address.size() > size) __builtin_trap();
  return 0;
}
