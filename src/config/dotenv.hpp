#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tovarel {

struct DotenvEntry {
  std::string key;
  std::string value;

  bool operator==(const DotenvEntry&) const = default;
};

// Parses the text of a .env settings file, one setting per line:
//   KEY=VALUE, KEY: VALUE, optionally preceded by "export ";
//   blank lines and lines whose first visible character is "#" are skipped;
//   'single quoted' values are taken literally;
//   "double quoted" values understand \n, \", \\ (any other backslash stays as written);
//   unquoted values are cut at a "#" that follows white space, then trimmed.
// Keys are letters, digits, "_" and ".", not starting with a digit. Entries come back in file
// order; a key written twice appears twice. Any malformed line fails the whole text, and the error
// names its line number.
Result<std::vector<DotenvEntry>> ParseDotenv(std::string_view text);

}  // namespace tovarel
