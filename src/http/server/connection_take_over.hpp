#pragma once

#include "http/request.hpp"
#include "http/server/server.hpp"

namespace tovarel::http {

// The take-over a handler asked for with TakeOverConnection, removed from the request; an empty
// function when there is none.
ConnectionTakeOver PopConnectionTakeOver(Request& request);

}  // namespace tovarel::http
