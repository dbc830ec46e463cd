#pragma once

#include "http/response_writer.hpp"

namespace tovarel {

// How long a client is asked to wait when the shared store is unavailable.
inline constexpr int kStoreRetryAfterSeconds = 5;

// The answer to a request that needs the shared store (sessions, the sign-in guard, password
// links in Redis) while it cannot be asked: 503, plain text, with Retry-After. The request fails
// closed: nothing is signed in, nobody is treated as signed out.
void AnswerStoreUnavailable(http::ResponseWriter& w);

}  // namespace tovarel
