/*
 * Pins down how a content type is chosen: from the extension of a name or, for a name without one,
 * from the leading bytes of the content. The tables hold the exact strings expected, charset
 * included. An empty string from the extension lookup means it has no answer, which is what lets
 * the last test fall through to the bytes.
 */
#include "http/static/content_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovarel::http {
namespace {

TEST(ContentTypeByExtension, KnowsCommonAssetsWhateverTheLetterCase) {
  // Only the last extension of the last path segment counts: "app.js.map" is JSON, "dir.html/file"
  // has none, and the leading dot of ".hidden" does not start one.
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"site.CSS", "text/css; charset=utf-8"},
      {"js/app.js", "text/javascript; charset=utf-8"},
      {"data.json", "application/json"},
      {"logo.png", "image/png"},
      {"photo.JPG", "image/jpeg"},
      {"photo.jpeg", "image/jpeg"},
      {"anim.gif", "image/gif"},
      {"icon.svg", "image/svg+xml"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"font.woff2", "font/woff2"},
      {"pic.webp", "image/webp"},
      {"doc.pdf", "application/pdf"},
      {"feed.xml", "text/xml; charset=utf-8"},
      {"app.js.map", "application/json"},
      {"README", ""},
      {".hidden", ""},
      {"archive.unknownext", ""},
      {"dir.html/file", ""},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(ContentTypeByExtension(name), type) << name;
}

TEST(SniffContentType, RecognisesTheFirstBytes) {
  // The inputs are std::string because two rows hold NUL bytes; their explicit lengths, 16 and 15,
  // keep what follows the NUL.
  const std::pair<std::string, const char*> cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"  \n<!doctype html><title>x</title>", "text/html; charset=utf-8"},
      {"<HTML>", "text/html; charset=utf-8"},
      {"<p class=x>", "text/html; charset=utf-8"},
      {"<!-- note -->", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},  // "<p" must be the whole tag name
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"plain words\r\n\tand tabs", "text/plain; charset=utf-8"},
      {"\xEF\xBB\xBFwith a byte order mark", "text/plain; charset=utf-8"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "text/plain; charset=utf-8"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a...", "image/gif"},
      {"%PDF-1.7", "application/pdf"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("text\0with a NUL", 15), "application/octet-stream"},
      {"bad \xC3 utf-8", "application/octet-stream"},
      {"\xFE\xFF", "application/octet-stream"},
  };
  for (const auto& [content, type] : cases) EXPECT_EQ(SniffContentType(content), type) << content;
}

TEST(SniffContentType, LooksOnlyAtTheFirst512Bytes) {
  // The NUL sits at index 512, one past the window, so it cannot turn the text into binary.
  EXPECT_EQ(SniffContentType(std::string(512, 'a') + std::string(1, '\0')),
            "text/plain; charset=utf-8");
  // A multi-byte character cut at byte 512 is still text.
  EXPECT_EQ(SniffContentType(std::string(511, 'a') + "\xE2\x82\xAC"), "text/plain; charset=utf-8");
  // The same cut character at the real end of a short file is not.
  EXPECT_EQ(SniffContentType("abc\xE2\x82"), "application/octet-stream");
}

TEST(ContentTypeFor, PrefersTheExtensionOverTheBytes) {
  // The two calls pass the same bytes, so only the name can explain the different results.
  EXPECT_EQ(ContentTypeFor("page.txt", "<html>"), "text/plain; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("LICENSE", "<html>"), "text/html; charset=utf-8");
}

}  // namespace
}  // namespace tovarel::http
