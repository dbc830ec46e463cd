#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"

namespace tovarel::http {

// Picks the handler for a request by its decoded path.
//
// A pattern that does not end in "/" matches exactly that path; a pattern that ends in "/" matches
// every path below it, and when several patterns match, the longest one wins, so "/" takes
// whatever nothing else does. Before any handler runs:
//   - a path with "." or ".." elements or doubled slashes is redirected (301) to its cleaned form,
//     query kept. Cleaning works on the decoded path, so "%2e%2e" or "%2F" cannot sneak past it;
//   - a path P that no pattern names exactly, while P + "/" is a pattern, is redirected (301) to
//     P + "/".
// A path that nothing matches is answered 404 "404 page not found".
//
// Routes are registered once at start-up, before serving; ServeHTTP only reads the table, so
// concurrent requests need no lock.
class Router {
 public:
  // Registers handler for pattern, taking request bodies of up to body_cap bytes (0: the server's
  // own cap). An empty pattern, one that does not begin with "/", a pattern registered twice or an
  // empty handler is a programming error: it is logged and the process aborts at start-up rather
  // than serving a route table that is not the one written.
  void Handle(std::string pattern, Handler handler, std::size_t body_cap = 0);

  // The body cap of the route that path reaches; 0 for the server's own.
  std::size_t BodyCap(std::string_view path) const;

  // Every registered pattern, in byte order.
  std::vector<std::string> Patterns() const;
  // Every registered pattern in the order of registration: a request's route (Request::route) is
  // its index here. ServeHTTP sets it before the route's handler runs.
  const std::vector<std::string>& PatternsInOrder() const { return order_; }

  Next ServeHTTP(ResponseWriter& w, Request& r) const;
  Next operator()(ResponseWriter& w, Request& r) const { return ServeHTTP(w, r); }

 private:
  struct Route {
    Handler handler;
    std::size_t body_cap = 0;
    int index = 0;  // in order_
  };
  const Route* Match(const std::string& path) const;

  std::map<std::string, Route, std::less<>> routes_;
  std::vector<std::string> order_;
};

}  // namespace tovarel::http
