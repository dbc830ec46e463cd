/*
 * Answers 503 for an unreachable store, setting Retry-After before PlainError is given the status
 * and text, so the header goes out with them.
 */
#include "web/store_unavailable.hpp"

#include <string>

#include "http/plain_error.hpp"

namespace tovarel {

void AnswerStoreUnavailable(http::ResponseWriter& w) {
  w.Header().Set("Retry-After", std::to_string(kStoreRetryAfterSeconds));
  http::PlainError(w,
                   "Service temporarily unavailable: the session store cannot be reached. "
                   "Please try again in a few seconds.",
                   503);
}

}  // namespace tovarel
