/*
 * Keeps a table of path patterns and sends each request to one handler. Handle fills a sorted map
 * for lookup and a list that numbers the routes; ServeHTTP then settles redirects before it looks
 * for a match, and BodyCap uses the same lookup without them.
 */
#include "http/router.hpp"

#include <cstdlib>
#include <string_view>

#include "base/logger.hpp"
#include "http/path_clean.hpp"
#include "http/path_escape.hpp"
#include "http/plain_error.hpp"

namespace tovarel::http {
namespace {

[[noreturn]] void RegistrationFault(std::string_view what, std::string_view pattern) {
  Log("router:", what, "\"" + std::string(pattern) + "\"");
  std::abort();
}

// The path is in decoded form and must be escaped again; the query is still raw and is appended
// untouched.
std::string RedirectTarget(std::string_view path, const Request& r) {
  std::string target = EscapePath(path);
  if (!r.raw_query.empty()) {
    target += '?';
    target += r.raw_query;
  }
  return target;
}

}  // namespace

void Router::Handle(std::string pattern, Handler handler, std::size_t body_cap) {
  if (pattern.empty()) RegistrationFault("empty pattern", pattern);
  if (!pattern.starts_with('/')) RegistrationFault("pattern must begin with \"/\":", pattern);
  if (!handler) RegistrationFault("no handler for pattern", pattern);
  if (routes_.contains(pattern)) RegistrationFault("pattern registered twice:", pattern);
  // Copied before the move below empties pattern, and before the index is taken: the third pattern
  // gets 3 - 1 = 2.
  order_.push_back(pattern);
  routes_.emplace(std::move(pattern),
                  Route{std::move(handler), body_cap, static_cast<int>(order_.size() - 1)});
}

// Zero means either no match or a route registered without its own cap.
std::size_t Router::BodyCap(std::string_view path) const {
  const Route* route = Match(std::string(path));
  return route != nullptr ? route->body_cap : 0;
}

std::vector<std::string> Router::Patterns() const {
  std::vector<std::string> patterns;
  patterns.reserve(routes_.size());
  for (const auto& [pattern, route] : routes_) patterns.push_back(pattern);
  return patterns;
}

const Router::Route* Router::Match(const std::string& path) const {
  if (auto exact = routes_.find(path); exact != routes_.end()) return &exact->second;
  // Subtree patterns end in "/", so only the prefixes of the path that end at a slash can match;
  // trying them from the longest down gives the longest match first.
  for (std::size_t slash = path.rfind('/'); slash != std::string::npos;
       slash = slash == 0 ? std::string::npos : path.rfind('/', slash - 1)) {
    // For "/a/b/c" this tries "/a/b/", "/a/" and "/". Stopping at slash 0 keeps slash - 1 from
    // wrapping round.
    const std::string_view prefix = std::string_view(path).substr(0, slash + 1);
    if (auto subtree = routes_.find(prefix); subtree != routes_.end()) return &subtree->second;
  }
  return nullptr;
}

Next Router::ServeHTTP(ResponseWriter& w, Request& r) const {
  const std::string cleaned = CleanPath(r.path);
  if (cleaned != r.path) {
    Redirect(w, RedirectTarget(cleaned, r), 301);
    return Done();
  }
  // Must come before Match, which would otherwise let a shorter subtree such as "/" take "/docs"
  // when "/docs/" is registered.
  if (!routes_.contains(r.path) && routes_.contains(r.path + "/")) {
    Redirect(w, RedirectTarget(r.path + "/", r), 301);
    return Done();
  }
  if (const Route* route = Match(r.path)) {
    r.route = route->index;
    return route->handler(w, r);
  }
  PlainError(w, "404 page not found", 404);
  return Done();
}

}  // namespace tovarel::http
