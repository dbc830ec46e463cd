// Reading any Cookie header never fails, and writing any value never lets it add attributes or
// break the header line; what is written reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/cookies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  tovarel::http::Request request = tovarel::http::MakeRequest("GET", "/");
  request.headers.Add("Cookie", text);
  for (const char* name : {"session_id", "csrf_token", "a"}) {
    const auto value = tovarel::http::ReadCookie(request, name);
    if (value && value->find_first_of(";\"\r\n") != std::string::npos) std::abort();
  }

  tovarel::http::Cookie cookie;
  cookie.name = "n";
  cookie.value = text;
  cookie.path = text;
  const std::string header = tovarel::http::FormatSetCookie(cookie);
  for (const char c : header) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) std::abort();
  }
  // The value holds no ";", so the only attribute is the Path that was asked for.
  if (header.find(';') != header.rfind(';')) std::abort();

  tovarel::http::Request back = tovarel::http::MakeRequest("GET", "/");
  back.headers.Add("Cookie", header.substr(0, header.find(';')));
  if (!tovarel::http::ReadCookie(back, "n")) std::abort();
  return 0;
}
