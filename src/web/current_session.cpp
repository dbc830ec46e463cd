#include "web/current_session.hpp"

#include <utility>

#include "http/cookies.hpp"

namespace tovarel {

std::optional<Session> CurrentSession(const http::Request& r, const SessionStore& store) {
  const auto id = http::ReadCookie(r, kSessionCookie);
  if (!id) return std::nullopt;
  auto [session, live] = store.Get(*id);
  if (!live) return std::nullopt;
  return std::move(session);
}

}  // namespace tovarel
