#pragma once

#include "http/handler.hpp"

namespace tovarel {

// Headers that keep an answer from being stored or its address from being passed on. The route
// table wraps a route in them, so no handler has to remember; they are set before the handler
// runs, and the page renderer keeps a Referrer-Policy that is already set.

// "Cache-Control: no-store": signed-in pages and replies that carry account data.
http::Handler NoStore(http::Handler next);

// "Referrer-Policy: no-referrer": pages whose address carries a sealed token.
http::Handler NoReferrer(http::Handler next);

// "Referrer-Policy: no-referrer" on the answers to submissions (every method but GET and HEAD),
// for a page whose submission may redirect to an address that carries a sealed token.
http::Handler NoReferrerForSubmissions(http::Handler next);

}  // namespace tovarel
