#pragma once

#include <memory>
#include <string>

#include "http/handler.hpp"
#include "http/request.hpp"
#include "models/session.hpp"

namespace tovarel {

// The request-context key under which the session guard hands a copy of the caller's Session to
// the handler. Its own type keeps it apart from a plain text key "user".
struct ctxKey {
  std::string value;
};
inline const ctxKey kUserKey{"user"};

// True for a script's request: "X-Requested-With" is exactly "XMLHttpRequest", or else "Accept"
// is exactly "application/json" (first value of each header, compared whole and case-sensitively).
bool IsAjax(const http::Request& request);

// The session guard. Finds the live session of the "session_id" cookie and passes it on under
// kUserKey; without one, a browser is sent to the sign-in page (the staff one for paths that
// contain "/admin") and a script gets 401. The user-administration paths accept role "SA" only.
http::Middleware Auth(std::shared_ptr<const SessionStore> store, std::string base_path);

}  // namespace tovarel
