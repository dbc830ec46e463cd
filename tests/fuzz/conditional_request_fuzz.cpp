// Any set of conditional headers (If-Match, If-None-Match, If-Modified-Since, If-Unmodified-Since,
// If-Range) against a file's date and entity tag: the decision is made without fault, is the same
// when asked twice, a request without such headers proceeds, and only a reading request is told
// "not modified".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/static/conditional_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tovarel::http::Precondition;
  if (size < 2) return 0;
  static const char* const kMethods[] = {"GET", "HEAD", "POST", "PUT"};
  static const char* const kNames[] = {"If-Match", "If-None-Match", "If-Modified-Since",
                                       "If-Unmodified-Since", "If-Range"};
  tovarel::http::Request request = tovarel::http::MakeRequest(kMethods[data[0] % 4], "/f.css");
  const bool dated = (data[1] & 1) != 0;
  // Each further line is one header, its name chosen by its first byte.
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  bool conditional = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    const std::size_t which = static_cast<unsigned char>(line[0]) % 5;
    request.headers.Add(kNames[which], std::string(line.substr(1)));
    conditional = conditional || which < 4;
  }
  // Sun, 06 Nov 1994 08:49:37 GMT
  const std::optional<tovarel::http::HttpTime> modified =
      dated ? std::optional(tovarel::http::HttpTime(std::chrono::seconds(784111777)))
            : std::nullopt;
  const std::string_view etag = "\"5f-2a\"";
  const Precondition first = tovarel::http::CheckPreconditions(request, modified, etag);
  if (tovarel::http::CheckPreconditions(request, modified, etag) != first) std::abort();
  if (!conditional && first != Precondition::kProceed) std::abort();
  if (first == Precondition::kNotModified && request.method != "GET" && request.method != "HEAD") {
    std::abort();
  }
  (void)tovarel::http::IfRangeHolds(request, modified, etag);
  return 0;
}
