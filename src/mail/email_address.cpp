/*
 * Decides whether a text is one e-mail address by decoding it to code points and then checking the
 * two sides of the separating "@". Working on code points lets each character test compare whole
 * characters instead of UTF-8 bytes. The local part is a dot-atom or a quoted string, chosen by
 * its first character, and everything after the separator must pass as a domain.
 */
#include "mail/email_address.hpp"

#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace tovarel {
namespace {

bool IsInternational(char32_t c) {
  // The gaps leave out surrogates and private-use characters (U+D800 to U+F8FF) and the
  // noncharacters U+FDD0 to U+FDEF. Nothing above U+FFFF passes, so most emoji are refused.
  return (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFEF);
}

bool IsLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }

bool IsAtomChar(char32_t c) {
  if (IsLetter(c) || IsDigit(c) || IsInternational(c)) return true;
  return c < 0x80 && std::u32string_view(U"!#$%&'*+-/=?^_`{|}~").find(c) != std::u32string::npos;
}

// A character that may stand inside quotes without a backslash.
bool IsQuotedChar(char32_t c) {
  return c == '\t' || (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') || IsInternational(c);
}

// The characters of a domain label other than "-" and "~", which may only stand inside it.
bool IsLabelEdge(char32_t c) { return IsLetter(c) || IsDigit(c) || IsInternational(c); }

// Atoms joined by single dots: no empty atom, no dot at either end.
bool IsDotAtom(std::u32string_view local) {
  if (local.empty()) return false;
  // Starting as if after a dot lets one test refuse both ".a" and "a..b"; the final return refuses
  // "a.".
  bool after_dot = true;
  for (char32_t c : local) {
    if (c == '.') {
      if (after_dot) return false;
      after_dot = true;
    } else if (IsAtomChar(c)) {
      after_dot = false;
    } else {
      return false;
    }
  }
  return !after_dot;
}

// A quoted string at the start of text; on success, its length including both quotes.
std::size_t QuotedStringLength(std::u32string_view text) {
  if (text.empty() || text[0] != '"') return 0;
  std::size_t i = 1;
  std::size_t content = 0;
  while (i < text.size()) {
    const char32_t c = text[i];
    // An empty pair of quotes gives 0, the same as any other failure.
    if (c == '"') return content > 0 ? i + 1 : 0;
    if (c == '\\') {
      if (i + 1 >= text.size()) return 0;
      const char32_t escaped = text[i + 1];
      if (!(escaped == '\t' || (escaped >= 0x20 && escaped <= 0x7E) || IsInternational(escaped))) {
        return 0;
      }
      i += 2;
    } else if (IsQuotedChar(c)) {
      ++i;
    } else {
      return 0;
    }
    // A backslash pair counts as one character but two positions: "a\"b" with its outer quotes
    // holds 3 characters and gives length 6.
    ++content;
  }
  return 0;
}

bool IsLabel(std::u32string_view label, bool last) {
  if (label.empty()) return false;
  // Only the last label bars digits at its edges: "2b.com" passes, "a.b2" does not.
  const auto edge_ok = [last](char32_t c) { return IsLabelEdge(c) && !(last && IsDigit(c)); };
  if (!edge_ok(label.front()) || !edge_ok(label.back())) return false;
  for (char32_t c : label) {
    if (!IsLabelEdge(c) && c != '-' && c != '~') return false;
  }
  return true;
}

bool IsDomain(std::u32string_view domain) {
  std::vector<std::u32string_view> labels;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = domain.find(U'.', start);
    // For the last label the count is npos, which takes the rest. A trailing dot leaves an empty
    // last label, which IsLabel refuses.
    labels.push_back(domain.substr(start, dot == std::u32string_view::npos ? dot : dot - start));
    if (dot == std::u32string_view::npos) break;
    start = dot + 1;
  }
  if (labels.size() < 2) return false;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (!IsLabel(labels[i], i + 1 == labels.size())) return false;
  }
  return true;
}

}  // namespace

bool IsEmailAddress(std::string_view text) {
  std::u32string chars;
  chars.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = NextCodePoint(text, pos);
    if (c == kInvalidCodePoint) return false;
    chars.push_back(c);
  }
  const std::u32string_view all(chars);

  std::size_t at = 0;
  if (!all.empty() && all.front() == '"') {
    at = QuotedStringLength(all);
    // The length is also the index just past the closing quote, where the separator must stand.
    // This skips an "@" inside the quotes: "a@b"@c.de is split at index 5.
    if (at == 0 || at >= all.size() || all[at] != '@') return false;
  } else {
    at = all.find(U'@');
    // The first "@" separates; a second one lands in the domain, where no label may hold it.
    if (at == std::u32string_view::npos || !IsDotAtom(all.substr(0, at))) return false;
  }
  return IsDomain(all.substr(at + 1));
}

}  // namespace tovarel
