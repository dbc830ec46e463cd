#pragma once

#include <optional>
#include <string_view>

#include "http/server/message_conversion.hpp"

namespace tovarel::http {

// Why a request's framing is refused: the status and the text of the reply.
struct FramingRefusal {
  int status;
  std::string_view text;
};

// A body is framed by Content-Length or by exactly "chunked". Anything else could be read as a
// different request by a server in front of us, so it is refused: 400 for a list of codings we
// know, 501 for a coding we do not. HTTP/1.0 has no transfer codings: there the header itself
// is faulty framing (RFC 9112, section 6.1).
std::optional<FramingRefusal> CheckTransferEncoding(
    const boost::beast::http::request_header<>& header);

}  // namespace tovarel::http
