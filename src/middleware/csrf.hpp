#pragma once

#include <string>

#include "http/handler.hpp"

namespace tovarel {

// The CSRF guard (double-submit token). Issues the "csrf_token" cookie when the browser has none,
// hands the expected token on under the plain text context key "csrf", and refuses a request of
// any method but GET and HEAD whose submitted token differs from the cookie's: a script's request
// (IsAjax) submits it in the "X-CSRF-Token" header, any other in the form field "csrf_token".
// Static asset paths pass untouched. GET and HEAD pass without a token, so the handlers behind the
// guard never act on them.
http::Handler CSRFMiddleware(http::Handler next, std::string base_path);

}  // namespace tovarel
