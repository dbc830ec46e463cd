/*
 * Runs the static file handler in process against a real temporary directory tree and checks the
 * status, headers and body it writes. The fixture builds the tree and the handler before each
 * test; tests then add files or links, send a target through the request helper and inspect the
 * returned writer. The handler stays the same within a test while the files under it change, so
 * order matters: a request made before a rename or a removal is often there to give the handler
 * something it could wrongly reuse. Symbolic links, renames and permissions are the real ones of
 * the system.
 */
#include "http/static/static_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>

#include "http/http_date.hpp"

namespace tovarel::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Whole seconds on purpose, since HTTP dates carry nothing finer. Tests derive earlier and later
// dates from it, and the expected Last-Modified text spells out this same instant.
constexpr HttpTime kModified = sys_days{2024y / March / 5} + 10h + 30min;

// A temporary tree: root/public is served, root/outside must never be. One handler answers every
// request of a test, as in the server, so that what it holds open from one request to the next
// is put to the test too.
class StaticFilesTest : public testing::Test {
 protected:
  // The public directory exists before the handler is built on it. Tests that need a missing root
  // therefore remove it afterwards.
  void SetUp() override {
    std::random_device seed;
    // The random suffix keeps test processes that run at the same time out of each other's trees.
    root_ = fs::temp_directory_path() / ("static-files-" + std::to_string(seed()));
    fs::create_directories(public_dir());
    fs::create_directories(root_ / "outside");
    WriteFile(root_ / "outside" / "secret.txt", "top secret");
    serve_ = StaticFiles(public_dir(), "/static/");
  }
  // Owner rights are added back to the top directory before the removal. The error_code overloads
  // keep a failed cleanup from throwing, so it does not turn a finished test into a failure.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  fs::path public_dir() const { return root_ / "public"; }

  // Creates missing parents and replaces existing content. The stream is a temporary, so it is
  // flushed and closed at the end of its statement; setting the time must come after that, or the
  // write would move the date again.
  void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    fs::last_write_time(path, file_clock::from_sys(kModified));
  }
  void Publish(const std::string& relative, const std::string& content) {
    WriteFile(public_dir() / relative, content);
  }

  // Sends one request through the shared handler and returns the finished writer by value. Request
  // and writer are new for each call, so whatever carries over between two calls sits in the
  // handler or on disk.
  ResponseWriter Get(const std::string& target,
                     std::initializer_list<std::pair<const char*, std::string>> headers = {},
                     const std::string& method = "GET") {
    Request r = MakeRequest(method, target);
    for (const auto& [name, value] : headers) r.headers.Add(name, value);
    ResponseWriter w;
    ServeInPlace(serve_, w, r);
    return w;
  }

  fs::path root_;
  // Built anew in SetUp for each test, since the framework makes a fresh fixture object every
  // time; nothing it holds passes from one test to another.
  Handler serve_;
};

// The first three files get their type from the extension. "LICENSE", "page" and "blob" have none,
// so their bytes decide: plain text, an HTML doctype and binary data. The empty file with an
// unknown extension has no bytes to judge and comes out as plain text.
TEST_F(StaticFilesTest, ServesFilesWithTheirContentType) {
  Publish("css/site.css", "body{}");
  Publish("app.js", "let a = 1;");
  Publish("logo.png", "\x89PNG\r\n\x1a\nrest");
  Publish("LICENSE", "Plain text licence\n");
  Publish("page", "<!DOCTYPE html><p>hi");
  // The length is given because the content has a zero byte in it; built from the bare literal,
  // the string would end after two bytes.
  Publish("blob", std::string("\x01\x02\x00\x03", 4));
  Publish("empty.unknown", "");
  const std::pair<const char*, const char*> cases[] = {
      {"/static/css/site.css", "text/css; charset=utf-8"},
      {"/static/app.js", "text/javascript; charset=utf-8"},
      {"/static/logo.png", "image/png"},
      {"/static/LICENSE", "text/plain; charset=utf-8"},
      {"/static/page", "text/html; charset=utf-8"},
      {"/static/blob", "application/octet-stream"},
      {"/static/empty.unknown", "text/plain; charset=utf-8"},
  };
  for (const auto& [target, type] : cases) {
    const ResponseWriter w = Get(target);
    EXPECT_EQ(w.status(), 200) << target;
    EXPECT_EQ(w.headers().GetOr("Content-Type"), type) << target;
    // Never read as another type, never shown inside another site's page.
    EXPECT_EQ(w.headers().GetOr("X-Content-Type-Options"), "nosniff") << target;
    EXPECT_EQ(w.headers().GetOr("X-Frame-Options"), "DENY") << target;
    EXPECT_EQ(w.headers().GetOr("Content-Security-Policy"), "frame-ancestors 'none'") << target;
  }

  const ResponseWriter w = Get("/static/css/site.css");
  EXPECT_EQ(w.body(), "body{}");
  EXPECT_EQ(w.headers().GetOr("Content-Length"), "6");
  EXPECT_EQ(w.headers().GetOr("Last-Modified"), "Tue, 05 Mar 2024 10:30:00 GMT");
  EXPECT_EQ(w.headers().GetOr("Accept-Ranges"), "bytes");
  EXPECT_FALSE(w.headers().GetOr("ETag").empty());
}

// Content-Length must be the 5 bytes of "hello" that a GET would deliver, and the type must match
// too, so a client can learn both without fetching the file.
TEST_F(StaticFilesTest, HeadIsAnsweredLikeGet) {
  Publish("a.txt", "hello");
  const ResponseWriter head = Get("/static/a.txt", {}, "HEAD");
  EXPECT_EQ(head.status(), 200);
  EXPECT_EQ(head.headers().GetOr("Content-Length"), "5");
  EXPECT_EQ(head.headers().GetOr("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(StaticFilesTest, AnswersNotFoundForMissingFilesAndForeignPaths) {
  Publish("a.txt", "hello");
  // A slash after a file name asks for a directory, so "/static/a.txt/" does not fall back to the
  // file. "/staticx/a.txt" begins with the same letters as the prefix but lacks its closing slash,
  // and must not match.
  for (const char* target : {"/static/missing.txt", "/static/a.txt/", "/static/a.txt/more",
                             "/other/a.txt", "/staticx/a.txt", "/"}) {
    const ResponseWriter w = Get(target);
    EXPECT_EQ(w.status(), 404) << target;
    EXPECT_EQ(w.body(), "404 page not found\n") << target;
  }
}

TEST_F(StaticFilesTest, AnswersNotFoundForEverythingWhenTheRootIsMissing) {
  // The handler was made while the directory still existed, so this covers a root lost later; the
  // answer is a plain 404, for directory targets as well.
  fs::remove_all(public_dir());
  for (const char* target : {"/static/", "/static/a.txt", "/static/sub/"}) {
    EXPECT_EQ(Get(target).status(), 404) << target;
  }
}

// Both ends of a range are inclusive: 2-4 is three bytes, "234". A missing start counts from the
// end, so -3 gives "789"; a missing end runs to the last byte, so 8- becomes 8-9.
TEST_F(StaticFilesTest, ServesByteRanges) {
  Publish("digits.txt", "0123456789");

  const ResponseWriter one = Get("/static/digits.txt", {{"Range", "bytes=2-4"}});
  EXPECT_EQ(one.status(), 206);
  EXPECT_EQ(one.body(), "234");
  EXPECT_EQ(one.headers().GetOr("Content-Range"), "bytes 2-4/10");
  EXPECT_EQ(one.headers().GetOr("Content-Length"), "3");
  EXPECT_EQ(one.headers().GetOr("Content-Type"), "text/plain; charset=utf-8");

  const ResponseWriter suffix = Get("/static/digits.txt", {{"Range", "bytes=-3"}});
  EXPECT_EQ(suffix.status(), 206);
  EXPECT_EQ(suffix.body(), "789");

  const ResponseWriter many = Get("/static/digits.txt", {{"Range", "bytes=0-1, 8-"}});
  EXPECT_EQ(many.status(), 206);
  const std::string type = many.headers().GetOr("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // The boundary is the handler's own choice, so it is taken from the header and the whole
  // expected body is built around it. The part headers and the closing "--" are compared byte for
  // byte, and Content-Length must cover them along with the file data.
  const std::string boundary = type.substr(prefix.size());
  ASSERT_FALSE(boundary.empty());
  EXPECT_EQ(many.body(), "\r\n--" + boundary +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                             "Content-Range: bytes 0-1/10\r\n\r\n01"
                             "\r\n--" +
                             boundary +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                             "Content-Range: bytes 8-9/10\r\n\r\n89"
                             "\r\n--" +
                             boundary + "--\r\n");
  EXPECT_EQ(many.headers().GetOr("Content-Length"), std::to_string(many.body().size()));
}

TEST_F(StaticFilesTest, RefusesUnsatisfiableRanges) {
  Publish("digits.txt", "0123456789");
  // Offsets of a ten-byte file end at 9, so a range that starts at 10 has no byte to deliver. The
  // 416 answer reports the size, 10, so the client can ask again.
  const ResponseWriter w = Get("/static/digits.txt", {{"Range", "bytes=10-20"}});
  EXPECT_EQ(w.status(), 416);
  EXPECT_EQ(w.headers().GetOr("Content-Range"), "bytes */10");
}

// A range that is malformed, wasteful or out of date is ignored rather than refused. "0-9,0-9"
// asks for 20 bytes of a 10-byte file, so sending the whole file is cheaper. An If-Range value
// that does not match means the client's partial copy is of other content, and a piece of the new
// file would not fit it.
TEST_F(StaticFilesTest, ServesTheWholeFileWhenTheRangeCannotBeUsed) {
  Publish("digits.txt", "0123456789");
  const std::string stale = FormatHttpDate(kModified - 1h);
  struct Case {
    const char* why;
    std::string method;
    // An initializer_list only refers to its elements. They live as long as the table here because
    // the table is filled directly from braces; a copy of a case must not outlive it.
    std::initializer_list<std::pair<const char*, std::string>> headers;
  };
  const Case cases[] = {
      {"malformed", "GET", {{"Range", "bytes=4-2"}}},
      {"unknown unit", "GET", {{"Range", "lines=1-2"}}},
      {"ranges larger than the file", "GET", {{"Range", "bytes=0-9,0-9"}}},
      {"stale If-Range date", "GET", {{"Range", "bytes=0-1"}, {"If-Range", stale}}},
      {"other If-Range tag", "GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"other\""}}},
      {"not a GET", "POST", {{"Range", "bytes=0-1"}}},
  };
  for (const Case& c : cases) {
    const ResponseWriter w = Get("/static/digits.txt", c.headers, c.method);
    EXPECT_EQ(w.status(), 200) << c.why;
    EXPECT_EQ(w.body(), "0123456789") << c.why;
  }

  // The counterpart to the table: with the file's current tag in If-Range the partial answer is
  // allowed again.
  const std::string etag = Get("/static/digits.txt").headers().GetOr("ETag");
  const ResponseWriter current =
      Get("/static/digits.txt", {{"Range", "bytes=0-1"}, {"If-Range", etag}});
  EXPECT_EQ(current.status(), 206);
}

TEST_F(StaticFilesTest, AnswersConditionalRequests) {
  Publish("a.txt", "hello");
  const std::string at = FormatHttpDate(kModified);
  // One second is the smallest step an HTTP date can express, so this pins the comparison at its
  // edge: the file's own date counts as unmodified (304), one second earlier as modified (200).
  const std::string before = FormatHttpDate(kModified - 1s);
  // As If-Modified-Since alone this date gives 304. Sent along with a tag that does not match, it
  // gives 200 in the last check, because If-None-Match takes precedence and the date is then not
  // consulted.
  const std::string after = FormatHttpDate(kModified + 1h);
  const std::string etag = Get("/static/a.txt").headers().GetOr("ETag");
  struct Case {
    const char* header;
    std::string value;
    int status;
  };
  const Case cases[] = {
      {"If-Modified-Since", at, 304},
      {"If-Modified-Since", after, 304},
      {"If-Modified-Since", before, 200},
      {"If-Modified-Since", "not a date", 200},
      {"If-Unmodified-Since", before, 412},
      {"If-Unmodified-Since", at, 200},
      {"If-None-Match", etag, 304},
      {"If-None-Match", "W/" + etag, 304},
      {"If-None-Match", "\"x\", " + etag, 304},
      {"If-None-Match", "\"x\"", 200},
      {"If-Match", etag, 200},
      {"If-Match", "\"x\"", 412},
      {"If-Match", "*", 200},
  };
  for (const Case& c : cases) {
    const ResponseWriter w = Get("/static/a.txt", {{c.header, c.value}});
    EXPECT_EQ(w.status(), c.status) << c.header << ": " << c.value;
    // A 304 has no body but repeats the tag, so the client knows which stored copy it may go on
    // using.
    if (c.status == 304) {
      EXPECT_EQ(w.body(), "");
      EXPECT_EQ(w.headers().GetOr("ETag"), etag);
    }
  }

  // A matching If-None-Match decides even when the date says the file changed.
  EXPECT_EQ(
      Get("/static/a.txt", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", after}}).status(),
      200);
}

// Each page gets a single address, and the query string survives the redirect. Index names are
// redirected by name alone: neither "/static/index.html" nor "/static/missing/" exists here, yet
// both give 301. The colon in "odd:name" is harmless in Location because the path starts with a
// slash and cannot be read as a scheme.
TEST_F(StaticFilesTest, RedirectsDirectoriesToTheirSlashAndIndexFilesToTheirDirectory) {
  Publish("sub/index.html", "<p>sub index");
  Publish("odd:name/a.txt", "x");
  const std::pair<const char*, const char*> cases[] = {
      {"/static/sub", "/static/sub/"},
      {"/static/sub?v=1", "/static/sub/?v=1"},
      {"/static/odd:name", "/static/odd:name/"},
      {"/static/sub/index.html", "/static/sub/"},
      {"/static/index.html?x=2", "/static/?x=2"},
      {"/static/missing/index.html", "/static/missing/"},
  };
  for (const auto& [target, location] : cases) {
    const ResponseWriter w = Get(target);
    EXPECT_EQ(w.status(), 301) << target;
    EXPECT_EQ(w.headers().GetOr("Location"), location) << target;
  }
}

TEST_F(StaticFilesTest, RedirectsNeverPointToAnotherHost) {
  Publish("evil.example/index.html", "x");
  // Mounted at "/" so the doubled slash reaches the redirect code with no prefix in front. A
  // browser reads "//evil.example/" as another host, and treats a backslash, sent here as %5C,
  // like a slash.
  const Handler at_root = StaticFiles(public_dir(), "/");
  for (const char* target :
       {"//evil.example", "//evil.example/index.html", "/%5Cevil.example/index.html"}) {
    // The request is sent by hand because the fixture's helper is tied to the handler under
    // "/static/".
    Request r = MakeRequest("GET", target);
    ResponseWriter w;
    ServeInPlace(at_root, w, r);
    EXPECT_EQ(w.status(), 301) << target;
    const std::string location = w.headers().GetOr("Location");
    EXPECT_TRUE(location.starts_with('/') && !location.starts_with("//") &&
                location.find('\\') == std::string::npos)
        << target << " -> " << location;
  }
}

TEST_F(StaticFilesTest, ServesADirectoryIndexFile) {
  Publish("sub/index.html", "<p>sub index");
  const ResponseWriter w = Get("/static/sub/");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "<p>sub index");
  EXPECT_EQ(w.headers().GetOr("Content-Type"), "text/html; charset=utf-8");
}

// Each name is written twice with different escaping: percent-encoded in the href and as HTML
// entities in the visible text. For example quote"&'.txt becomes quote%22%26%27.txt in the link
// and quote&#34;&amp;&#39;.txt on the page. Directories get a closing slash in both places.
TEST_F(StaticFilesTest, ListsADirectoryWithoutIndexFile) {
  Publish("b.txt", "b");
  Publish("a.txt", "a");
  Publish("css/site.css", "c");
  Publish("<img src=x onerror=alert(1)>.txt", "hostile");
  Publish("quote\"&'.txt", "q");

  const ResponseWriter w = Get("/static/");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.headers().GetOr("Content-Type"), "text/html; charset=utf-8");
  const std::string& page = w.body();
  EXPECT_NE(page.find("<title>Index of /static/</title>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"a.txt\">a.txt</a>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"css/\">css/</a>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.txt\">"
                      "&lt;img src=x onerror=alert(1)&gt;.txt</a>"),
            std::string::npos);
  EXPECT_NE(page.find("<a href=\"quote%22%26%27.txt\">quote&#34;&amp;&#39;.txt</a>"),
            std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("href=\"../\""), std::string::npos) << "no parent link at the root";
  // Compares first positions in the page. "b.txt" was created before "a.txt", so the order must
  // come from sorting by name.
  EXPECT_LT(page.find("a.txt"), page.find("b.txt"));
  EXPECT_LT(page.find("b.txt"), page.find("css/"));

  const std::string nested = Get("/static/css/").body();
  EXPECT_NE(nested.find("<a href=\"../\">"), std::string::npos);
  EXPECT_NE(nested.find("<a href=\"site.css\">site.css</a>"), std::string::npos);
}

// Covers two ways out of the root. Dot-dot segments and zero bytes are refused with 400 after
// percent-decoding, however they are spelled. Links that end outside, or at nothing, get 404 just
// like a missing file.
TEST_F(StaticFilesTest, NeverReadsOutsideTheRoot) {
  Publish("a.txt", "inside");
  fs::create_symlink(root_ / "outside" / "secret.txt", public_dir() / "leak.txt");
  fs::create_symlink(root_ / "outside", public_dir() / "leakdir");
  fs::create_symlink("../outside/secret.txt", public_dir() / "relative-leak.txt");
  fs::create_directories(public_dir() / "sub");
  fs::create_symlink(root_ / "outside" / "secret.txt", public_dir() / "sub" / "index.html");
  fs::create_symlink(root_ / "outside" / "gone.txt", public_dir() / "dangling.txt");
  fs::create_symlink(public_dir() / "a.txt", public_dir() / "alias.txt");

  struct Case {
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"/static/../outside/secret.txt", 400},
      {"/static/%2e%2e/outside/secret.txt", 400},
      {"/static/%2E%2E%2Foutside%2Fsecret.txt", 400},
      {"/static/sub/..%2F..%2Foutside/secret.txt", 400},
      {"/static/.%2e/outside/secret.txt", 400},
      {"/static/sub/%2E%2E", 400},
      {"/static/a.txt%00.png", 400},
      {"/static//etc/passwd", 404},
      {"/static/leak.txt", 404},
      {"/static/relative-leak.txt", 404},
      {"/static/leakdir/secret.txt", 404},
      {"/static/leakdir/", 404},
      {"/static/dangling.txt", 404},
  };
  for (const Case& c : cases) {
    const ResponseWriter w = Get(c.target);
    EXPECT_EQ(w.status(), c.status) << c.target;
    // Several targets contain this word themselves, so the check also shows that error pages do
    // not repeat the requested path.
    EXPECT_EQ(w.body().find("secret"), std::string::npos) << c.target;
  }

  // An index file that links outside is not served; the directory is listed instead.
  const ResponseWriter sub = Get("/static/sub/");
  EXPECT_EQ(sub.status(), 200);
  EXPECT_EQ(sub.body().find("top secret"), std::string::npos);

  // Links that stay inside the root are fine.
  EXPECT_EQ(Get("/static/alias.txt").body(), "inside");
}

TEST_F(StaticFilesTest, NeverFollowsTheSystemsOwnLinks) {
  // /proc/self/root is the whole file system, whatever its name says.
  fs::create_symlink("/proc/self/root", public_dir() / "everything");
  fs::create_symlink("/proc/self/cwd", public_dir() / "here");
  // An absolute path, so appending it to "/static/everything" forms a target that would reach the
  // file if the link were followed. The links need a system with /proc.
  const std::string secret = (root_ / "outside" / "secret.txt").string();
  const std::string targets[] = {"/static/everything" + secret, "/static/everything/",
                                 "/static/here/", "/static/everything/proc/self/environ"};
  for (const std::string& target : targets) {
    const ResponseWriter w = Get(target);
    EXPECT_EQ(w.status(), 404) << target;
    EXPECT_EQ(w.body().find("secret"), std::string::npos) << target;
  }
}

TEST_F(StaticFilesTest, FollowsLinksThatStayInsideTheRoot) {
  Publish("a.txt", "inside");
  Publish("sub/b.txt", "bee");
  // A relative link is resolved from the directory that holds it: "../a.txt" inside "sub" means
  // the root's own a.txt.
  fs::create_symlink("../a.txt", public_dir() / "sub" / "up.txt");
  fs::create_symlink("sub", public_dir() / "docs");
  fs::create_symlink(public_dir() / "sub", public_dir() / "absolute-docs");
  // Out of the root by name and straight back in.
  fs::create_symlink("../public/a.txt", public_dir() / "round-trip.txt");
  fs::create_symlink("../public/sub", public_dir() / "round-trip-dir");
  const std::pair<const char*, const char*> cases[] = {
      {"/static/sub/up.txt", "inside"},     {"/static/docs/b.txt", "bee"},
      {"/static/docs/up.txt", "inside"},    {"/static/absolute-docs/b.txt", "bee"},
      {"/static/round-trip.txt", "inside"}, {"/static/round-trip-dir/up.txt", "inside"},
      {"/static/%2e/a.txt", "inside"},
  };
  // The second round asks for the same names again, so answers that rely on something kept from
  // the first round are checked as well.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [target, body] : cases) {
      const ResponseWriter w = Get(target);
      EXPECT_EQ(w.status(), 200) << target;
      EXPECT_EQ(w.body(), body) << target;
    }
  }

  const std::string listing = Get("/static/").body();
  EXPECT_NE(listing.find("<a href=\"docs/\">docs/</a>"), std::string::npos) << listing;
  EXPECT_NE(listing.find("<a href=\"round-trip.txt\">"), std::string::npos) << listing;
  EXPECT_NE(Get("/static/docs/").body().find("<a href=\"b.txt\">"), std::string::npos);
}

TEST_F(StaticFilesTest, ServesWhatANameLeadsToNow) {
  Publish("a.txt", "first");
  ASSERT_EQ(Get("/static/a.txt").body(), "first");

  // Rewritten in place, with the same size and date.
  Publish("a.txt", "FIRST");
  EXPECT_EQ(Get("/static/a.txt").body(), "FIRST");

  // Replaced by another file, as a deploy does it.
  WriteFile(root_ / "next.txt", "second version");
  // The rename puts a different file under the old name, while a descriptor opened earlier would
  // still show the former content. The new text has 14 bytes, and cutting it to 6 below leaves
  // "second".
  fs::rename(root_ / "next.txt", public_dir() / "a.txt");
  const ResponseWriter replaced = Get("/static/a.txt");
  EXPECT_EQ(replaced.body(), "second version");
  EXPECT_EQ(replaced.headers().GetOr("Content-Length"), "14");

  // Shrunk: the length follows.
  std::filesystem::resize_file(public_dir() / "a.txt", 6);
  const ResponseWriter shrunk = Get("/static/a.txt");
  EXPECT_EQ(shrunk.body(), "second");
  EXPECT_EQ(shrunk.headers().GetOr("Content-Length"), "6");

  fs::remove(public_dir() / "a.txt");
  EXPECT_EQ(Get("/static/a.txt").status(), 404);
}

// The first requests succeed so that the handler has seen both names as good before they are
// turned into links that lead outside.
TEST_F(StaticFilesTest, NeverFollowsANameThatLeavesTheRootAfterItWasServed) {
  Publish("a.txt", "inside a");
  Publish("sub/b.txt", "inside b");
  WriteFile(root_ / "outside" / "b.txt", "secret b");
  ASSERT_EQ(Get("/static/a.txt").body(), "inside a");
  ASSERT_EQ(Get("/static/sub/b.txt").body(), "inside b");

  fs::remove(public_dir() / "a.txt");
  fs::create_symlink(root_ / "outside" / "secret.txt", public_dir() / "a.txt");
  // The old directory lives on under another name with b.txt still in it, and a file of that name
  // waits outside too. Both a stale handle and a followed link would therefore find something, and
  // 404 rules out both.
  fs::rename(public_dir() / "sub", root_ / "old-sub");
  fs::create_symlink(root_ / "outside", public_dir() / "sub");
  for (const char* target : {"/static/a.txt", "/static/sub/b.txt"}) {
    const ResponseWriter w = Get(target);
    EXPECT_EQ(w.status(), 404) << target;
    EXPECT_EQ(w.body().find("secret"), std::string::npos) << target;
  }
}

// Walks the root through being absent, created, moved, replaced, removed and swapped, with
// requests in between. The steps build on each other, so their order must stay.
TEST_F(StaticFilesTest, ServesTheDirectoryAtTheRootPathNow) {
  fs::remove_all(public_dir());
  EXPECT_EQ(Get("/static/a.txt").status(), 404) << "no root yet";
  Publish("a.txt", "first root");
  EXPECT_EQ(Get("/static/a.txt").body(), "first root") << "a root that appears later";

  // The moved tree still holds a.txt, so a handler that clung to the open directory would go on
  // answering 200.
  fs::rename(public_dir(), root_ / "moved");
  EXPECT_EQ(Get("/static/a.txt").status(), 404) << "the root moved away";
  EXPECT_EQ(Get("/static/").status(), 404) << "the root moved away";

  Publish("a.txt", "second root");
  EXPECT_EQ(Get("/static/a.txt").body(), "second root") << "another root in its place";

  // Removed and made again: the new directory may even get the old one's inode number.
  fs::remove_all(public_dir());
  EXPECT_EQ(Get("/static/a.txt").status(), 404) << "the root removed";
  Publish("a.txt", "third root");
  Publish("b.txt", "b");
  EXPECT_EQ(Get("/static/a.txt").body(), "third root") << "the root made again";
  EXPECT_EQ(Get("/static/b.txt").body(), "b") << "the root made again";

  // Swapped for another by renames, while the old one lives on elsewhere.
  fs::create_directories(root_ / "next");
  WriteFile(root_ / "next" / "a.txt", "fourth root");
  fs::rename(public_dir(), root_ / "previous");
  fs::rename(root_ / "next", public_dir());
  EXPECT_EQ(Get("/static/a.txt").body(), "fourth root") << "a root swapped in";
  // b.txt exists only in the tree that was renamed away; finding it would mean that the old root
  // is still in use.
  EXPECT_EQ(Get("/static/b.txt").status(), 404) << "a root swapped in";
}

TEST_F(StaticFilesTest, AnswersForbiddenForUnreadableFiles) {
  if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
  Publish("private.txt", "private");
  // Takes away even the owner's read permission. The file is still there, which is why the answer
  // is 403 and not 404. Removing it later needs rights on its directory, not on the file.
  fs::permissions(public_dir() / "private.txt", fs::perms::none);
  const ResponseWriter w = Get("/static/private.txt");
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.body(), "403 Forbidden\n");
}

}  // namespace
}  // namespace tovarel::http
