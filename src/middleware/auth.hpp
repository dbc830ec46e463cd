#pragma once

#include <memory>
#include <string>

#include "auth/session_store.hpp"
#include "http/handler.hpp"

namespace tovarel {

// The session guard. Finds the live session of the "session_id" cookie and passes it on under
// kUserKey; without one, a browser is sent to the sign-in page (the staff one for paths that
// contain "/admin") and a script gets 401. The user-administration paths accept role "SA" only.
// A store that cannot be asked is answered 503 (AnswerStoreUnavailable). With a remote store the
// look-up, and the handler after it, run on the blocking lane; otherwise inline.
http::Middleware Auth(std::shared_ptr<const SessionStore> store, std::string base_path);

}  // namespace tovarel
