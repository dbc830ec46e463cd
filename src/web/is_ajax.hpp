#pragma once

#include "http/request.hpp"

namespace tovarel {

// True for a script's request: "X-Requested-With" is exactly "XMLHttpRequest", or else "Accept"
// is exactly "application/json" (first value of each header, compared whole and case-sensitively).
bool IsAjax(const http::Request& request);

}  // namespace tovarel
