/*
 * Prefers the token already in the request context and issues a new one only when that is missing
 * or empty, so a page's form and its cookie carry the same string.
 */
#include "web/csrf_cookie.hpp"

#include "crypto/csrf.hpp"
#include "http/cookies.hpp"
#include "web/context_keys.hpp"

namespace tovarel {

Result<std::string> SetCSRFCookie(http::ResponseWriter& w, std::string_view base_path) {
  auto token = GenerateCSRFToken();
  if (!token) return token.error();
  http::Cookie cookie;
  cookie.name = "csrf_token";
  cookie.value = *token;
  // An empty base_path gives "/", and "/shop" gives "/shop/".
  cookie.path = std::string(base_path) + "/";
  cookie.same_site = http::SameSite::kStrict;
  http::SetCookie(w, cookie);
  return token;
}

std::string PageCSRFToken(http::ResponseWriter& w, const http::Request& request,
                          std::string_view base_path) {
  const auto* token = request.context.Get<std::string>(std::string(kCsrfContextKey));
  if (token && !token->empty()) return *token;
  auto issued = SetCSRFCookie(w, base_path);
  return issued ? std::move(*issued) : std::string();
}

}  // namespace tovarel
