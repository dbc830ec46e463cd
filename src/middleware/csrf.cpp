/*
 * Guards a handler with a token that must arrive twice, once in the cookie and once in the request
 * itself. The returned closure lets asset paths through, settles the expected token, publishes it
 * in the request context, and only then compares it with the submitted one.
 */
#include "middleware/csrf.hpp"

#include <openssl/crypto.h>

#include <string_view>

#include "http/cookies.hpp"
#include "http/form.hpp"
#include "http/plain_error.hpp"
#include "http/request.hpp"
#include "web/context_keys.hpp"
#include "web/csrf_cookie.hpp"
#include "web/is_ajax.hpp"

namespace tovarel {
namespace {

bool IsExempt(std::string_view path) {
  return path == "/favicon.ico" || path.starts_with("/static/") || path.starts_with("/css/") ||
         path.starts_with("/js/") || path.starts_with("/images/");
}

// Equal texts, compared in time that does not depend on where they differ.
bool TokensMatch(std::string_view submitted, std::string_view expected) {
  // CRYPTO_memcmp reads the same number of bytes from both texts, so the sizes must be found equal
  // first.
  return !submitted.empty() && submitted.size() == expected.size() &&
         CRYPTO_memcmp(submitted.data(), expected.data(), expected.size()) == 0;
}

std::string SubmittedToken(http::Request& request) {
  if (IsAjax(request)) return request.headers.GetOr("X-CSRF-Token");
  return http::FormValue(request, "csrf_token");
}

}  // namespace

http::Handler CSRFMiddleware(http::Handler next, std::string base_path) {
  return [next = std::move(next), base_path = std::move(base_path)](
             http::ResponseWriter& w, http::Request& request) -> http::Next {
    if (IsExempt(request.path)) {
      return next(w, request);
    }

    std::string expected = http::ReadCookie(request, "csrf_token").value_or("");
    // An empty cookie counts as missing. A POST arriving without one is compared with the token
    // just issued, not waved through.
    if (expected.empty()) {
      auto issued = SetCSRFCookie(w, base_path);
      if (!issued) {
        http::PlainError(w, "Failed to set CSRF token", 500);
        return http::Done();
      }
      expected = std::move(*issued);
    }
    // Handlers must take the token from here: on a first visit the request carries no cookie to
    // read.
    request.context.Set(std::string(kCsrfContextKey), expected);

    if (!http::IsGetOrHead(request) && !TokensMatch(SubmittedToken(request), expected)) {
      http::PlainError(w, "Invalid CSRF token", 403);
      return http::Done();
    }
    return next(w, request);
  };
}

}  // namespace tovarel
