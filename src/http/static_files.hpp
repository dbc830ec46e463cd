#pragma once

#include <filesystem>
#include <string>

#include "http/handler.hpp"

namespace tovarel::http {

// Serves the files under `root` at the URL paths that begin with `prefix` (e.g. "/static/"):
// "/static/css/site.css" is root/css/site.css. Paths outside the prefix are answered 404.
//
// Files get a content type from their extension or first bytes, "Last-Modified" and "ETag",
// answers to conditional requests (304, 412) and byte ranges (206, multipart/byteranges for
// several, 416). A directory is served as its "index.html", or else as a listing; its URL must
// end in "/" (301 otherwise), and ".../index.html" is redirected (301) to the directory.
//
// Nothing outside root is ever read: ".." elements and NUL bytes are refused, and symbolic links
// are resolved before the real path is checked to lie under the real root. A missing root
// answers 404 to everything. The root is looked up on every request, so it may appear later.
//
// Every request reads its file afresh, whole, into the reply: nothing is cached, and the assets
// served here are small enough that streaming them would buy nothing.
Handler StaticFiles(std::filesystem::path root, std::string prefix);

}  // namespace tovarel::http
