#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovarel::http {

struct ListingEntry {
  std::string name;
  bool is_directory = false;
};

// A finished HTML page listing a directory's entries, sorted by name, directories marked with a
// trailing "/". Names are escaped for HTML in the text and percent-encoded in the links, which
// are relative to the listed directory. url_path is the directory's decoded URL path, shown in
// the title; with_parent adds a link to the directory above.
std::string DirectoryListingHtml(std::string_view url_path, std::vector<ListingEntry> entries,
                                 bool with_parent);

}  // namespace tovarel::http
