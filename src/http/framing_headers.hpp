#pragma once

#include "http/headers.hpp"

namespace tovarel::http {

// "X-Content-Type-Options: nosniff", and no framing by any site ("X-Frame-Options: DENY" and
// "Content-Security-Policy: frame-ancestors 'none'"): on every page, JSON reply and static file,
// so that none is read as another type or shown inside another site's page.
void DenyFramingAndSniffing(Headers& headers);

}  // namespace tovarel::http
