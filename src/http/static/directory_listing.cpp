/*
 * Builds the HTML index page of a directory as one string. DirectoryListingHtml sorts its own copy
 * of the entries, writes the head with the escaped path, then adds one list item per entry through
 * AppendLink. Text and link targets are escaped differently, and this happens before they reach
 * AppendLink.
 */
#include "http/static/directory_listing.hpp"

#include <algorithm>

#include "http/path_escape.hpp"

namespace tovarel::http {
namespace {

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Inserts both strings as they are, so callers must pass them already escaped.
void AppendLink(std::string& page, std::string_view href, std::string_view text) {
  page += "<li><a href=\"";
  page += href;
  page += "\">";
  page += text;
  page += "</a></li>\n";
}

}  // namespace

std::string DirectoryListingHtml(std::string_view url_path, std::vector<ListingEntry> entries,
                                 bool with_parent) {
  // Names compare byte by byte, so "Zoo" comes before "apple", and directories are mixed in with
  // files.
  std::sort(entries.begin(), entries.end(),
            [](const ListingEntry& a, const ListingEntry& b) { return a.name < b.name; });

  const std::string title = "Index of " + EscapeHtml(url_path);
  std::string page =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" +
      title +
      "</title>\n"
      "<style>body{font-family:system-ui,sans-serif;margin:2rem}"
      "ul{list-style:none;padding:0}li{margin:.25rem 0}</style>\n"
      "</head>\n"
      "<body>\n"
      "<h1>" +
      title + "</h1>\n<ul>\n";
  if (with_parent) AppendLink(page, "../", "../");
  for (const ListingEntry& entry : entries) {
    const std::string suffix = entry.is_directory ? "/" : "";
    // The slash is added after escaping, so it remains a path separator in the link.
    AppendLink(page, EscapePathSegment(entry.name) + suffix, EscapeHtml(entry.name) + suffix);
  }
  page += "</ul>\n</body>\n</html>\n";
  return page;
}

}  // namespace tovarel::http
