/*
 * Splits the path at slashes and keeps the surviving elements on a stack of views into the input,
 * then joins them with a slash before each.
 */
#include "http/path_clean.hpp"

#include <vector>

namespace tovarel::http {

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    // Steps past the slash; at the last element this exceeds the size and ends the loop.
    start = end + 1;
  }

  std::string cleaned;
  cleaned.reserve(path.size() + 1);
  for (const std::string_view element : elements) {
    cleaned += '/';
    cleaned += element;
  }
  if (cleaned.empty()) return "/";
  // Only a literal final slash counts: "/a/b/.." gives "/a", while "/a/b/../" gives "/a/".
  if (path.ends_with('/')) cleaned += '/';
  return cleaned;
}

}  // namespace tovarel::http
