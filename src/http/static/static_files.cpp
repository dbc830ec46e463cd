/*
 * Turns a request path into a file, a directory listing, a redirect or an error reply. ServeStatic
 * strips the prefix, opens the rest under the root and picks a branch: directories go through
 * ServeDirectory, which may come back to ServeFile for an index, and regular files go straight to
 * ServeFile. ServeFile reads the content, checks the request's conditions and then its byte
 * ranges, and hands over to one of the Write functions. Headers are set before the status is
 * written, and each branch returns once it has answered.
 */
#include "http/static/static_files.hpp"

#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "base/logger.hpp"
#include "base/random.hpp"
#include "http/framing_headers.hpp"
#include "http/http_date.hpp"
#include "http/path_clean.hpp"
#include "http/path_escape.hpp"
#include "http/plain_error.hpp"
#include "http/request.hpp"
#include "http/static/byte_range.hpp"
#include "http/static/conditional_request.hpp"
#include "http/static/content_type.hpp"
#include "http/static/directory_listing.hpp"
#include "http/static/root_directory.hpp"
#include "http/static/rooted_file.hpp"

namespace tovarel::http {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndexFile = "index.html";

void NotFound(ResponseWriter& w) { PlainError(w, "404 page not found", 404); }

// Maps the error to a reply. The 404, 400 and 403 cases are ones a request can bring about by its
// path, so they are not logged; anything else is logged with the path and answered 500 without
// details.
void FailWith(ResponseWriter& w, const Request& r, std::error_code ec) {
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
      ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::filename_too_long) {
    NotFound(w);
  } else if (ec == std::errc::invalid_argument) {
    PlainError(w, "400 Bad Request", 400);
  } else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    PlainError(w, "403 Forbidden", 403);
  } else {
    Log("static files:", r.path, ec.message());
    PlainError(w, "500 Internal Server Error", 500);
  }
}

// Cleaned before escaping, so that no path can turn into "//host", a link to another site.
void RedirectKeepingQuery(ResponseWriter& w, const Request& r, std::string_view path) {
  std::string location = EscapePath(CleanPath(path));
  // The raw query is still in its escaped form, so it is added after EscapePath and not escaped a
  // second time.
  if (!r.raw_query.empty()) location += "?" + r.raw_query;
  Redirect(w, location, 301);
}

// Changes whenever the file's size or modification time does.
std::string EntityTag(const RootedFile& file) {
  // A file of 4096 bytes modified exactly one second after the epoch gets "3b9aca00-1000", in
  // hexadecimal. The double quotes are part of the tag, as HTTP requires.
  const auto nanoseconds = file.modified().time_since_epoch().count();
  // Large enough for two 64-bit values: 16 digits each, the hyphen, two quotes and the final NUL
  // make 36.
  char tag[40];
  const int length =
      std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(nanoseconds),
                    static_cast<unsigned long long>(file.size()));
  return std::string(tag, static_cast<std::size_t>(length));
}

// Whole seconds, as HTTP dates carry them; nothing for a file that claims the epoch itself.
std::optional<HttpTime> LastModified(const RootedFile& file) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(file.modified());
  // The test follows the rounding: 1.9 s after the epoch gives 1, while 0.5 s gives 0 and so no
  // date, as do times before the epoch.
  if (seconds.time_since_epoch().count() <= 0) return std::nullopt;
  return seconds;
}

void WriteWhole(ResponseWriter& w, const std::string& type, std::string content) {
  w.Header().Set("Content-Type", type);
  // The size must be read before content is moved away below.
  w.Header().Set("Content-Length", std::to_string(content.size()));
  w.WriteHeader(200);
  w.WriteOwned(std::move(content));
}

void WriteOneRange(ResponseWriter& w, const std::string& type, const std::string& content,
                   const ByteRange& range) {
  w.Header().Set("Content-Type", type);
  w.Header().Set("Content-Range", ContentRange(range, content.size()));
  // The length is that of the slice, while Content-Range also needs the full size. For 1000 bytes
  // of content, a range with first 200 and length 100 sends bytes 200 to 299.
  w.Header().Set("Content-Length", std::to_string(range.length));
  w.WriteHeader(206);
  w.Write(std::string_view(content).substr(range.first, range.length));
}

void WriteManyRanges(ResponseWriter& w, const Request& r, const std::string& type,
                     const std::string& content, const std::vector<ByteRange>& ranges) {
  // A random boundary is practically certain not to occur in the file, so the content need not be
  // searched for it. It is drawn before the status is written, so a failure can still be answered
  // 500.
  auto random = RandomBytes(16);
  if (!random) {
    Log("static files:", r.path, "no multipart boundary:", random.error().message());
    PlainError(w, "500 Internal Server Error", 500);
    return;
  }
  const std::string boundary = HexEncode(*random);

  // The body is built whole because Content-Length must also count the delimiters and the part
  // headers.
  std::string body;
  for (const ByteRange& range : ranges) {
    // The leading line break belongs to the delimiter, not to the data of the part before it. The
    // closing delimiter differs by its two extra hyphens.
    body += "\r\n--" + boundary + "\r\n";
    body += "Content-Type: " + type + "\r\n";
    body += "Content-Range: " + ContentRange(range, content.size()) + "\r\n\r\n";
    body.append(content, range.first, range.length);
  }
  body += "\r\n--" + boundary + "--\r\n";

  w.Header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  w.Header().Set("Content-Length", std::to_string(body.size()));
  w.WriteHeader(206);
  w.WriteOwned(std::move(body));
}

// The content type follows the name asked for, not the name of a file a link leads to.
void ServeFile(ResponseWriter& w, const Request& r, std::string_view name, const RootedFile& file) {
  std::error_code ec;
  // Read before any header of a successful answer is set, so that a failed read can still become
  // an error reply.
  std::string content = file.ReadAll(ec);
  if (ec) return FailWith(w, r, ec);

  const std::optional<HttpTime> modified = LastModified(file);
  const std::string etag = EntityTag(file);
  if (modified) w.Header().Set("Last-Modified", FormatHttpDate(*modified));
  // Both validators are set ahead of the precondition check, so that a 304 carries them too.
  w.Header().Set("ETag", etag);

  switch (CheckPreconditions(r, modified, etag)) {
    case Precondition::kFailed:
      return PlainError(w, "412 Precondition Failed", 412);
    case Precondition::kNotModified:
      return w.WriteHeader(304);
    case Precondition::kProceed:
      break;
  }

  const std::string type = ContentTypeFor(name, content);
  w.Header().Set("Accept-Ranges", "bytes");
  const auto range_header = r.headers.Get("Range");
  // Without a Range header, with a method other than GET or HEAD, or when If-Range does not hold,
  // the whole file is sent with 200.
  const bool may_use_range = IsGetOrHead(r) && range_header && IfRangeHolds(r, modified, etag);
  if (!may_use_range) return WriteWhole(w, type, std::move(content));

  // Ranges are measured against the bytes really read, not file.size(): the file may have shrunk
  // since it was opened, and every range has to lie inside content.
  const RangeRequest ranges = ParseRange(*range_header, content.size());
  switch (ranges.kind) {
    case RangeRequest::Kind::kInvalid:
      // A Range header that cannot be parsed is ignored, not answered with an error.
      return WriteWhole(w, type, std::move(content));
    case RangeRequest::Kind::kUnsatisfiable:
      w.Header().Set("Content-Range", "bytes */" + std::to_string(content.size()));
      return PlainError(w, "416 Requested Range Not Satisfiable", 416);
    case RangeRequest::Kind::kSatisfiable:
      break;
  }
  // Overlapping ranges that add up to more than the file would make the answer bigger than the
  // file itself; the whole file is the cheaper answer.
  std::uint64_t total = 0;
  for (const ByteRange& range : ranges.ranges) total += range.length;
  // For a file of 1000 bytes, ranges of 800 and 700 bytes add up to 1500 and get the whole file; a
  // total of exactly 1000 is still sent as ranges.
  if (total > content.size()) return WriteWhole(w, type, std::move(content));
  if (ranges.ranges.size() == 1) return WriteOneRange(w, type, content, ranges.ranges.front());
  WriteManyRanges(w, r, type, content, ranges.ranges);
}

void ServeListing(ResponseWriter& w, const Request& r, const RootedFile& dir, bool is_root) {
  std::error_code ec;
  std::vector<ListingEntry> entries = dir.Entries(ec);
  if (ec) return FailWith(w, r, ec);

  const std::string page = DirectoryListingHtml(r.path, std::move(entries), !is_root);
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Header().Set("Content-Length", std::to_string(page.size()));
  w.WriteHeader(200);
  w.Write(page);
}

void ServeDirectory(ResponseWriter& w, const Request& r, const RootDirectory& root,
                    std::string_view relative, const RootedFile& dir) {
  // Browsers resolve relative links against the last slash: on a page at "/static/css", a link to
  // "a.css" would lead to "/static/a.css" instead of "/static/css/a.css".
  if (!r.path.ends_with('/')) {
    return RedirectKeepingQuery(w, r, r.path + "/");
  }
  std::error_code ec;
  // With the prefix "/static/", the path "/static/docs/" gives "docs/index.html", and the prefix
  // alone gives "index.html".
  const std::string index_name = std::string(relative) + std::string(kIndexFile);
  const RootedFile index = root.Open(index_name, ec);
  if (!ec && index.is_regular()) return ServeFile(w, r, index_name, index);
  // Only these two errors fall through to the listing, as does an index that is not a regular
  // file. Others, such as a denied index, are reported and not hidden behind a listing.
  if (ec && ec != std::errc::no_such_file_or_directory &&
      ec != std::errc::too_many_symbolic_link_levels) {
    return FailWith(w, r, ec);
  }
  ServeListing(w, r, dir, relative.empty());
}

void ServeStatic(const RootDirectory& root, const std::string& prefix, ResponseWriter& w,
                 const Request& r) {
  // Done before the first branch that can answer, so that errors and redirects get these headers
  // as well.
  DenyFramingAndSniffing(w.Header());
  if (!r.path.starts_with(prefix)) return NotFound(w);
  const std::string_view relative = std::string_view(r.path).substr(prefix.size());

  // Decided from the path alone, before anything is opened, so it applies even when no such file
  // exists. "/static/docs/index.html" becomes "/static/docs/"; the slash stays because kIndexFile
  // has none. ServeDirectory then opens the index itself, so the redirect does not loop.
  if (r.path.ends_with("/" + std::string(kIndexFile))) {
    return RedirectKeepingQuery(
        w, r, std::string_view(r.path).substr(0, r.path.size() - kIndexFile.size()));
  }

  std::error_code ec;
  const RootedFile file = root.Open(relative, ec);
  if (ec) return FailWith(w, r, ec);

  if (file.is_directory()) return ServeDirectory(w, r, root, relative, file);
  // Devices, pipes and sockets are not served, and a trailing slash is accepted for directories
  // only.
  if (!file.is_regular() || r.path.ends_with('/')) return NotFound(w);
  ServeFile(w, r, relative, file);
}

}  // namespace

Handler StaticFiles(fs::path root, std::string prefix) {
  // Copies of the handler share one RootDirectory through the pointer, while each has its own
  // prefix.
  return
      [root = std::make_shared<const RootDirectory>(std::move(root)), prefix = std::move(prefix)](
          ResponseWriter& w, Request& r) { ServeStatic(*root, prefix, w, r); };
}

}  // namespace tovarel::http
