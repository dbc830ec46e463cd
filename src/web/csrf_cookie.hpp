#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace tovarel {

// Issues a fresh token in the "csrf_token" cookie (Path base_path + "/", SameSite Strict, readable
// by page scripts, lasting for the browser session) and gives it. On failure no cookie is set.
Result<std::string> SetCSRFCookie(http::ResponseWriter& w, std::string_view base_path);

// The token a page embeds in its forms: the one the CSRF guard left in the context, or else a
// freshly issued one. Empty when no token could be issued.
std::string PageCSRFToken(http::ResponseWriter& w, const http::Request& request,
                          std::string_view base_path);

}  // namespace tovarel
