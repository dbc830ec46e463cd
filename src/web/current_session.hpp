#pragma once

#include <optional>
#include <string_view>

#include "auth/session_store.hpp"
#include "base/error.hpp"
#include "http/request.hpp"
#include "models/session.hpp"

namespace tovarel {

// The cookie that carries a signed-in browser's session id.
inline constexpr std::string_view kSessionCookie = "session_id";

// The live session that the request's session cookie names; none without the cookie, or when
// the session has ended or expired; an Error when the store cannot be asked (answer it with
// AnswerStoreUnavailable, never as signed out). With a remote store it waits on the network: ask
// it on a lane.
Result<std::optional<Session>> CurrentSession(const http::Request& r, const SessionStore& store);

}  // namespace tovarel
