/*
 * Looks up the cookie's session id in the store, which a request without the cookie never reaches.
 */
#include "web/current_session.hpp"

#include "http/cookies.hpp"

namespace tovarel {

Result<std::optional<Session>> CurrentSession(const http::Request& r, const SessionStore& store) {
  const auto id = http::ReadCookie(r, kSessionCookie);
  if (!id) return std::optional<Session>();
  return store.Get(*id);
}

}  // namespace tovarel
