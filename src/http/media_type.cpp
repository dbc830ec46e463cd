/*
 * Parses header values made of a type and parameters. The helpers share one convention: each takes
 * a view by reference and moves it past what it consumed, so ParseMediaType reads left to right
 * without tracking an index. BareMediaType skips the parameters entirely and so accepts values
 * whose parameters are malformed.
 */
#include "http/media_type.hpp"

#include <cctype>

#include "base/text.hpp"

namespace tovarel::http {
namespace {

void SkipSpaces(std::string_view& text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for negative char values other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsTokenChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Rejects space, control bytes, DEL and non-ASCII bytes.
  if (byte <= 0x20 || byte >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

std::string_view TakeToken(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && IsTokenChar(text[n])) ++n;
  const auto token = text.substr(0, n);
  text.remove_prefix(n);
  return token;
}

// A quoted text with backslash escapes, text starting at the opening quote.
std::optional<std::string> TakeQuoted(std::string_view& text) {
  // The view moves only when the closing quote is found; on failure it is left as it was.
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return out;
    }
    // Skips the backslash so that the next character is taken literally: "a\"b" gives a"b, and the
    // escaped quote does not end the text.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return std::nullopt;
}

}  // namespace

std::optional<MediaType> ParseMediaType(std::string_view header) {
  MediaType result;
  const auto semicolon = header.find(';');
  result.value = Lower(TrimBlanks(header.substr(0, semicolon)));
  if (result.value.empty()) return std::nullopt;
  // The rest keeps its leading ";", so each round of the loop starts at one: "a/b; x=1" leaves ";
  // x=1".
  std::string_view rest =
      semicolon == std::string_view::npos ? std::string_view{} : header.substr(semicolon);

  while (true) {
    SkipSpaces(rest);
    if (rest.empty()) return result;
    if (rest.front() != ';') return std::nullopt;
    rest.remove_prefix(1);
    SkipSpaces(rest);
    if (rest.empty()) return result;  // a trailing ";" is common and harmless

    const std::string name = Lower(TakeToken(rest));
    SkipSpaces(rest);
    if (name.empty() || rest.empty() || rest.front() != '=') return std::nullopt;
    rest.remove_prefix(1);
    SkipSpaces(rest);

    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      auto quoted = TakeQuoted(rest);
      if (!quoted) return std::nullopt;
      value = std::move(*quoted);
    } else {
      value = std::string(TakeToken(rest));
      if (value.empty()) return std::nullopt;
    }
    // Names are already in lower case, so "a=1; A=2" counts as a repeat and fails.
    if (!result.params.emplace(name, std::move(value)).second) return std::nullopt;
  }
}

std::string BareMediaType(std::string_view header) {
  return Lower(TrimBlanks(header.substr(0, header.find(';'))));
}

}  // namespace tovarel::http
