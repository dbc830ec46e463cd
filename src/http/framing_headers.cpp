/*
 * Sets three protective reply headers, each replacing any earlier value, including a whole
 * Content-Security-Policy.
 */
#include "http/framing_headers.hpp"

namespace tovarel::http {

void DenyFramingAndSniffing(Headers& headers) {
  headers.Set("X-Content-Type-Options", "nosniff");
  headers.Set("X-Frame-Options", "DENY");
  headers.Set("Content-Security-Policy", "frame-ancestors 'none'");
}

}  // namespace tovarel::http
