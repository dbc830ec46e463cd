// Any request head, as the server's parser reads it: when the framing check lets it through, the
// parser frames its body exactly as the check assumes (chunked only when Transfer-Encoding says
// "chunked", and only then), so no request can be read two ways.
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/server/transfer_coding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace beast_http = boost::beast::http;
  beast_http::request_parser<beast_http::string_body> parser;
  parser.eager(false);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;
  const auto& header = parser.get();
  const auto refusal = tovarel::http::CheckTransferEncoding(header);
  const bool has_coding = header.count(beast_http::field::transfer_encoding) > 0;
  if (refusal) {
    if (!has_coding) std::abort();
    if (refusal->status != 400 && refusal->status != 501) std::abort();
    return 0;
  }
  if (has_coding != parser.chunked()) std::abort();
  if (parser.chunked() && header.version() < 11) std::abort();
  return 0;
}
