/*
 * Picks a media type for a file, first from its name and, failing that, from its leading bytes.
 * ContentTypeFor joins the two steps: an empty result from the extension lookup is the signal to
 * sniff. Sniffing goes from the most specific evidence to the least: binary signatures, then
 * markup, then plain text, and at last the generic binary type. Nothing is kept between calls but
 * constant tables.
 */
#include "http/static/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tovarel::http {
namespace {

constexpr std::size_t kSniffLength = 512;

// Keys must be in lower case, because the extension is lowered before the comparison. The table is
// scanned from the front, so its order does not affect the result; the array size has to grow with
// it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kByExtension = {{
    {"avif", "image/avif"},
    {"css", "text/css; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"md", "text/markdown; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml; charset=utf-8"},
    {"zip", "application/zip"},
}};

// std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F may
// be; hence the cast to unsigned char.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  // The length check must come first: std::equal is given no end for text and would read past it.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return Lower(a) == Lower(b); });
}

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Markup that only an HTML document starts with; the tag must end right after its name.
bool LooksLikeHtml(std::string_view text) {
  static constexpr std::array<std::string_view, 17> kOpenings = {"<!DOCTYPE HTML",
                                                                 "<HTML",
                                                                 "<HEAD",
                                                                 "<SCRIPT",
                                                                 "<IFRAME",
                                                                 "<H1",
                                                                 "<DIV",
                                                                 "<FONT",
                                                                 "<TABLE",
                                                                 "<A",
                                                                 "<STYLE",
                                                                 "<TITLE",
                                                                 "<B",
                                                                 "<BODY",
                                                                 "<BR",
                                                                 "<P",
                                                                 "<!--"};
  for (const std::string_view opening : kOpenings) {
    // A failed opening does not settle the matter, as a longer one may follow: "<body>" meets "<B"
    // first, where the next byte is 'o', and matches at "<BODY". Text that stops right after the
    // opening has no next byte to look at.
    if (!StartsWithIgnoreCase(text, opening) || text.size() == opening.size()) continue;
    const char after = text[opening.size()];
    // This keeps the short names from matching too much: "<article>" starts with "<A", but an 'r'
    // follows.
    if (after == ' ' || after == '>') return true;
  }
  return false;
}

// Bytes that no text file holds; tab, line feed, form feed, carriage return and escape are fine.
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F) ||
         c == 0x7F;
}

// Well-formed UTF-8 without binary bytes. The sample may cut the last character short.
bool LooksLikeText(std::string_view sample, bool cut_short) {
  std::size_t i = 0;
  while (i < sample.size()) {
    const auto lead = static_cast<unsigned char>(sample[i]);
    if (lead < 0x80) {
      if (IsBinaryByte(lead)) return false;
      ++i;
      continue;
    }
    std::size_t length = 0;
    // The lead byte gives the character's length. 0x80 to 0xBF are continuation bytes, 0xC0 and
    // 0xC1 could only start overlong forms, and values above 0xF4 would lie past U+10FFFF, so none
    // of these may lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else {
      return false;
    }
    // A character that runs over the end is excused only when the file goes on after the sample.
    // With 0xE2 as the last of 512 bytes, 511 + 3 is past 512: a longer file still counts as text,
    // a file of exactly 512 bytes does not.
    if (i + length > sample.size()) return cut_short;
    for (std::size_t k = 1; k < length; ++k) {
      // Continuation bytes have the bit form 10xxxxxx.
      if ((static_cast<unsigned char>(sample[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::string ContentTypeByExtension(std::string_view file_name) {
  const std::size_t slash = file_name.find_last_of('/');
  // The directory goes first, so that a dot in it is not taken for the extension's: "v1.2/readme"
  // has none.
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const std::size_t dot = file_name.rfind('.');
  // A name whose sole dot comes first, such as ".css", is a hidden file without an extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(file_name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(), Lower);
  for (const auto& [known, type] : kByExtension) {
    if (known == extension) return std::string(type);
  }
  return {};
}

std::string SniffContentType(std::string_view content) {
  const std::string_view sample = content.substr(0, kSniffLength);
  if (sample.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (sample.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (sample.starts_with("GIF87a") || sample.starts_with("GIF89a")) return "image/gif";
  if (sample.starts_with("%PDF-")) return "application/pdf";
  // RIFF is a container shared with other formats, WAV among them, so the form name at offset 8
  // decides; the four bytes between hold a length. The size check also keeps substr from throwing
  // on a short sample.
  if (sample.size() >= 12 && sample.starts_with("RIFF") && sample.substr(8, 4) == "WEBP") {
    return "image/webp";
  }

  std::string_view markup = sample;
  while (!markup.empty() && IsHtmlSpace(markup.front())) markup.remove_prefix(1);
  // Markup is tested before plain text because it would pass as text as well.
  if (LooksLikeHtml(markup)) return "text/html; charset=utf-8";
  if (markup.starts_with("<?xml")) return "text/xml; charset=utf-8";

  std::string_view text = sample;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (LooksLikeText(text, content.size() > sample.size())) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string ContentTypeFor(std::string_view file_name, std::string_view content) {
  std::string by_extension = ContentTypeByExtension(file_name);
  // A known extension wins even over contrary content: PNG bytes in "a.txt" are still given as
  // text/plain.
  return by_extension.empty() ? SniffContentType(content) : by_extension;
}

}  // namespace tovarel::http
