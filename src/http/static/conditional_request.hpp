#pragma once

#include <optional>
#include <string_view>

#include "http/http_date.hpp"
#include "http/request.hpp"

namespace tovarel::http {

enum class Precondition {
  kProceed,      // serve the representation
  kNotModified,  // 304: the client's copy is current
  kFailed,       // 412: a precondition the client set does not hold
};

// Evaluates If-Match, If-Unmodified-Since, If-None-Match and If-Modified-Since, in the order HTTP
// prescribes, against a representation last modified at `modified` (whole seconds; nothing when
// unknown) with the entity tag `etag` (quoted, e.g. "\"5f-2a\"").
Precondition CheckPreconditions(const Request& r, std::optional<HttpTime> modified,
                                std::string_view etag);

// Whether a Range may be honoured: true without an If-Range header, otherwise only when If-Range
// names the current representation (the same strong entity tag, or exactly its date).
bool IfRangeHolds(const Request& r, std::optional<HttpTime> modified, std::string_view etag);

}  // namespace tovarel::http
