/*
 * Decides from a request's conditional headers whether a representation is served, reported as
 * unchanged or refused. CheckPreconditions works through two pairs of headers, and in each the
 * entity-tag header, when present, hides the date one. IfRangeHolds answers a separate question:
 * whether a partial reply may be given. Both rely on IsWeak to keep weak tags out of strong
 * comparisons.
 */
#include "http/static/conditional_request.hpp"

#include "base/text.hpp"

namespace tovarel::http {
namespace {

bool IsWeak(std::string_view tag) { return tag.starts_with("W/"); }

std::string_view Opaque(std::string_view tag) { return IsWeak(tag) ? tag.substr(2) : tag; }

// Whether a list of entity tags ("*" or "\"a\", W/\"b\"") names etag. A strong comparison needs
// both tags strong; a weak one compares the quoted parts only.
bool ListMatches(std::string_view list, std::string_view etag, bool strong) {
  if (TrimBlanks(list) == "*") return true;
  while (!list.empty()) {
    list = TrimBlanks(list);
    std::size_t end = 0;
    // A quoted tag may itself hold commas, so it ends at its closing quote; an unquoted element
    // runs to the next comma.
    if (list.starts_with("W/\"") || list.starts_with('"')) {
      const std::size_t quote = list.find('"');
      const std::size_t closing = list.find('"', quote + 1);
      if (closing == std::string_view::npos) return false;
      end = closing + 1;
    } else {
      end = list.find(',');
      if (end == std::string_view::npos) end = list.size();
    }
    const std::string_view tag = list.substr(0, end);
    const bool comparable = !strong || (!IsWeak(tag) && !IsWeak(etag));
    if (comparable && Opaque(tag) == Opaque(etag)) return true;
    list.remove_prefix(end);
    const std::size_t comma = list.find(',');
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

Precondition CheckPreconditions(const Request& r, std::optional<HttpTime> modified,
                                std::string_view etag) {
  if (auto if_match = r.headers.Get("If-Match")) {
    if (!ListMatches(*if_match, etag, true)) return Precondition::kFailed;
  } else if (auto since = r.headers.Get("If-Unmodified-Since")) {
    const auto date = ParseHttpDate(TrimBlanks(*since));
    // A date that does not parse, or an unknown modification time, leaves the condition unapplied
    // instead of failing it.
    if (date && modified && *modified > *date) return Precondition::kFailed;
  }

  if (auto if_none_match = r.headers.Get("If-None-Match")) {
    if (ListMatches(*if_none_match, etag, false)) {
      // "Not modified" makes sense for a read; for other methods a matching tag means the request
      // must not go ahead.
      return IsGetOrHead(r) ? Precondition::kNotModified : Precondition::kFailed;
    }
  } else if (auto since = r.headers.Get("If-Modified-Since"); since && IsGetOrHead(r)) {
    const auto date = ParseHttpDate(TrimBlanks(*since));
    // Equal times count as unmodified, since the client's copy carries that very date.
    if (date && modified && *modified <= *date) return Precondition::kNotModified;
  }
  return Precondition::kProceed;
}

bool IfRangeHolds(const Request& r, std::optional<HttpTime> modified, std::string_view etag) {
  const auto if_range = r.headers.Get("If-Range");
  if (!if_range) return true;
  const std::string_view value = TrimBlanks(*if_range);
  if (value.starts_with('"') || value.starts_with("W/")) {
    return !IsWeak(value) && !IsWeak(etag) && value == etag;
  }
  const auto date = ParseHttpDate(value);
  // Equality, not <=: a file replaced by one with an older date must not have its bytes joined to
  // the client's earlier part.
  return date && modified && *date == *modified;
}

}  // namespace tovarel::http
