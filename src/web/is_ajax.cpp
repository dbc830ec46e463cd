/*
 * Matches two headers exactly, so an Accept of "application/json, text/html" alone does not count.
 */
#include "web/is_ajax.hpp"

namespace tovarel {

bool IsAjax(const http::Request& request) {
  return request.headers.Get("X-Requested-With") == "XMLHttpRequest" ||
         request.headers.Get("Accept") == "application/json";
}

}  // namespace tovarel
