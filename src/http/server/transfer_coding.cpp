/*
 * Gathers the codings of all Transfer-Encoding fields into one list before judging it, so a list
 * split over several header lines is treated like one on a single line. An empty result means the
 * framing is accepted.
 */
#include "http/server/transfer_coding.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace tovarel::http {

std::optional<FramingRefusal> CheckTransferEncoding(
    const boost::beast::http::request_header<>& header) {
  namespace beast_http = boost::beast::http;
  // Must come before the "chunked" test, which would otherwise accept it from HTTP/1.0.
  if (header.version() < 11 && header.count(beast_http::field::transfer_encoding) > 0) {
    return FramingRefusal{400, "Bad Request"};
  }
  std::vector<std::string_view> codings;
  const auto [first, last] = header.equal_range(beast_http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    const auto listed = CommaList(field->value(), EmptyElements::kKeep);
    codings.insert(codings.end(), listed.begin(), listed.end());
  }
  if (codings.empty()) return std::nullopt;
  if (codings.size() == 1 && EqualsIgnoreCase(codings.front(), "chunked")) return std::nullopt;
  const bool known = std::all_of(codings.begin(), codings.end(), [](std::string_view coding) {
    return EqualsIgnoreCase(coding, "chunked") || EqualsIgnoreCase(coding, "identity");
  });
  // "chunked, chunked" ends here, while "gzip, chunked" gets the 501 below.
  if (known) return FramingRefusal{400, "Bad Request"};
  return FramingRefusal{501, "Not Implemented"};
}

}  // namespace tovarel::http
