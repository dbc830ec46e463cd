#pragma once

#include <string>
#include <string_view>

namespace tovarel::http {

// The canonical form of a URL path, worked out on the text alone: always rooted, "." elements
// dropped, each ".." removing the element before it (and dropped at the root), runs of slashes
// collapsed. A trailing slash of the input is kept unless the result is "/" itself.
//   CleanPath("a//b/./../c/") == "/a/c/"     CleanPath("/../x") == "/x"     CleanPath("") == "/"
std::string CleanPath(std::string_view path);

}  // namespace tovarel::http
