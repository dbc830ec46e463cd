#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "http/headers.hpp"

namespace tovarel::http {

// One part of a multipart body: its own header fields and its bytes as sent.
struct MultipartPart {
  Headers headers;
  std::string body;
};

// The boundary parameter of a "multipart/form-data" Content-Type value, quoted or not.
Result<std::string> MultipartBoundary(std::string_view content_type);

// Splits a multipart body into its parts. Lines end in CRLF (a bare LF is accepted too); text
// before the first boundary line and after the closing one is ignored. A body that never reaches
// its closing boundary, or a part whose header block is malformed or cut short, is an error.
Result<std::vector<MultipartPart>> ReadMultipartParts(std::string_view boundary,
                                                      std::string_view body);

}  // namespace tovarel::http
