/*
 * Turns .env text into key and value pairs, one line at a time. ParseDotenv cuts the text into
 * lines and hands each to ParseLine, which splits off the key and picks one of three value readers
 * by the first visible character after the separator. Failures travel back as a reason in
 * LineResult, to which ParseDotenv adds the line number before giving up on the whole text. Lines
 * are cut before quotes are looked at, so a quoted value cannot span lines; a double-quoted one
 * can hold a line break as \n.
 */
#include "config/dotenv.hpp"

#include <cstddef>
#include <optional>

#include "base/text.hpp"

namespace tovarel {
namespace {

constexpr std::string_view kBlank = " \t";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view TrimLeft(std::string_view text) {
  const auto start = text.find_first_not_of(kBlank);
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

std::string_view TrimRight(std::string_view text) {
  const auto end = text.find_last_not_of(kBlank);
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_' || c == '.';
}

// Outcome of one line: an entry, nothing (blank or comment), or the reason it is malformed.
struct LineResult {
  std::optional<DotenvEntry> entry;
  // A non-empty text is what marks the line as malformed, so every failure needs a reason.
  std::string error;
};

LineResult Malformed(std::string reason) { return {std::nullopt, std::move(reason)}; }

// After a closing quote only white space or a comment may follow.
bool OnlyCommentFollows(std::string_view tail) {
  tail = TrimLeft(tail);
  return tail.empty() || tail.front() == '#';
}

std::optional<std::string> SingleQuoted(std::string_view text, std::string& error) {
  // No escapes here: the next single quote ends the value, whatever precedes it. For 'ab' the
  // closing quote is at index 3 and the two characters from index 1 are kept.
  const auto close = text.find('\'', 1);
  if (close == std::string_view::npos) {
    error = "unterminated single-quoted value";
    return std::nullopt;
  }
  if (!OnlyCommentFollows(text.substr(close + 1))) {
    error = "unexpected text after the closing quote";
    return std::nullopt;
  }
  return std::string(text.substr(1, close - 1));
}

std::optional<std::string> DoubleQuoted(std::string_view text, std::string& error) {
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (!OnlyCommentFollows(text.substr(i + 1))) {
        error = "unexpected text after the closing quote";
        return std::nullopt;
      }
      return value;
    }
    // Skipping the second character keeps it from starting an escape of its own: \\n gives a
    // backslash and the letter n, not a line break. An escaped quote does not close the value.
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == 'n' || next == '"' || next == '\\') {
        value += next == 'n' ? '\n' : next;
        ++i;
        continue;
      }
    }
    value += c;
  }
  error = "unterminated double-quoted value";
  return std::nullopt;
}

// Everything after "=" or ":"; white space before a "#" starts a comment.
std::string Unquoted(std::string_view raw) {
  // The "#" needs a blank before it: "a#b" stays whole, while "a #b" becomes "a". Writing the
  // bound as i + 1 keeps an empty value from wrapping the unsigned size.
  for (std::size_t i = 0; i + 1 < raw.size(); ++i) {
    if (IsBlank(raw[i]) && raw[i + 1] == '#') {
      raw = raw.substr(0, i);
      break;
    }
  }
  return std::string(TrimRight(TrimLeft(raw)));
}

std::string_view WithoutExport(std::string_view line) {
  constexpr std::string_view kExport = "export";
  // The blank after the word is required, so "export=1" sets a key named export and "exported=1"
  // keeps its full name.
  if (line.size() > kExport.size() && line.substr(0, kExport.size()) == kExport &&
      IsBlank(line[kExport.size()])) {
    return TrimLeft(line.substr(kExport.size()));
  }
  return line;
}

LineResult ParseLine(std::string_view line) {
  line = TrimLeft(line);
  if (line.empty() || line.front() == '#') return {};
  line = WithoutExport(line);

  std::size_t key_end = 0;
  while (key_end < line.size() && IsKeyChar(line[key_end])) ++key_end;
  if (key_end == 0) return Malformed("expected a key");
  if (IsDigit(line.front())) return Malformed("a key cannot start with a digit");
  std::string key(line.substr(0, key_end));

  const std::string_view after_key = TrimLeft(line.substr(key_end));
  if (after_key.empty() || (after_key.front() != '=' && after_key.front() != ':')) {
    return Malformed("expected \"=\" or \":\" after the key " + key);
  }
  const std::string_view raw = after_key.substr(1);
  const std::string_view value_text = TrimLeft(raw);

  std::string error;
  std::optional<std::string> value;
  if (!value_text.empty() && value_text.front() == '\'') {
    value = SingleQuoted(value_text, error);
  } else if (!value_text.empty() && value_text.front() == '"') {
    value = DoubleQuoted(value_text, error);
  } else {
    // Takes raw, not the trimmed value_text, so that the blank before a "#" is still there: "KEY=
    // # note" gives an empty value instead of "# note".
    value = Unquoted(raw);
  }
  // The message names the key but never quotes the value, which may be a password or key.
  if (!value) return Malformed(error + " for the key " + key);
  return {DotenvEntry{std::move(key), std::move(*value)}, {}};
}

}  // namespace

Result<std::vector<DotenvEntry>> ParseDotenv(std::string_view text) {
  // Left in place, the mark would make the first line fail, as its bytes are not key characters.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  std::vector<DotenvEntry> entries;
  // Blank and comment lines count too, so the number in an error matches the line in an editor.
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const auto newline = text.find('\n');
    // On a last line without a newline, find gives npos and substr takes all that remains.
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    // Files with CRLF line ends would otherwise carry the "\r" into unquoted values and fail after
    // a closing quote.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    LineResult parsed = ParseLine(line);
    if (!parsed.error.empty()) {
      return Error("line " + std::to_string(line_number) + ": " + parsed.error);
    }
    if (parsed.entry) entries.push_back(std::move(*parsed.entry));
  }
  return entries;
}

}  // namespace tovarel
