#pragma once

#include <string>
#include <string_view>

namespace tovarel {

// The request-context key under which the session guard hands a copy of the caller's Session to
// the handler. Its own type keeps it apart from a plain text key "user".
struct ctxKey {
  std::string value;
};
inline const ctxKey kUserKey{"user"};

// The plain text context key under which the CSRF guard hands the expected token to handlers.
inline constexpr std::string_view kCsrfContextKey = "csrf";

}  // namespace tovarel
