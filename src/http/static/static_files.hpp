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
// are followed only while they stay under root (a link that leads out answers 404). A missing
// root answers 404 to everything. The root is held open between requests and looked up by its
// path on each, so that one that appears later, or replaces the old one, is served.
//
// Every request reads its file afresh, whole, into the reply: nothing is cached, and the assets
// served here are small enough that streaming them would buy nothing. The content type follows
// the name in the URL.
Handler StaticFiles(std::filesystem::path root, std::string prefix);

}  // namespace tovarel::http
