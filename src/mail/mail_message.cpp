/*
 * Builds the text of an e-mail in the form an SMTP relay receives. ComposeMessage checks the
 * addresses before it writes anything, because From and To go into the headers verbatim, then adds
 * the header lines, a blank line and the body. The subject and the HTML each pass through an
 * encoder whose output is plain ASCII whatever the input. The functions keep no state between
 * calls.
 */
#include "mail/mail_message.hpp"

#include <array>
#include <cstdio>

#include "base/base64.hpp"
#include "base/timestamp.hpp"

namespace tovarel {
namespace {

constexpr std::size_t kQuotedPrintableLine = 76;
// "=?UTF-8?B?" + base64 + "?=" stays within 75 characters with 45 bytes per word (60 characters).
constexpr std::size_t kEncodedWordBytes = 45;
constexpr char kCrlf[] = "\r\n";

bool IsPrintableAscii(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Where a chunk of at most limit bytes from the start of text may end without cutting a UTF-8
// sequence (continuation bytes are 10xxxxxx).
std::size_t Utf8ChunkEnd(std::string_view text, std::size_t limit) {
  // When the text is longer, text[limit] is the first byte left out. If that is a continuation
  // byte, the cut would split a character, so end moves back to its lead byte: with limit 45 and a
  // two-byte character at 44 and 45, the chunk ends at 44.
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // Zero means that malformed text gave no character start to cut at. Returning limit keeps the
  // chunk non-empty, without which the loop in EncodeHeaderText would not end.
  return end == 0 ? limit : end;
}

void AppendHex(std::string& out, unsigned char byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out += '=';
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

}  // namespace

bool IsMailAddress(std::string_view address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  bool quoted = false;
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '<' || c == '>') return false;
    // Quotes toggle the state, so "john doe"@example.com passes while the same address without
    // quotes fails at its space.
    if (c == '"') quoted = !quoted;
    if (c == ' ' && !quoted) return false;
  }
  return !quoted;
}

std::string EncodeQuotedPrintable(std::string_view text) {
  constexpr std::string_view kSoftBreak = "=\r\n";
  std::string out;
  // The current output line is held back from out until it ends, since its last character may
  // still have to be rewritten.
  std::string line;
  const auto finish_line = [&](std::string_view ending) {
    // White space before a real line end would be lost in transit: write it encoded.
    if (ending != kSoftBreak && !line.empty() && (line.back() == ' ' || line.back() == '\t')) {
      const auto last = static_cast<unsigned char>(line.back());
      line.pop_back();
      AppendHex(line, last);
    }
    out.append(line).append(ending);
    line.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // CRLF counts as one break. A CR without an LF after it is no break and is written as =0D.
    if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      finish_line(kCrlf);
      continue;
    }
    // An escape is added whole, so a soft break cannot split it. A line holds at most 73
    // characters: "=" makes 74, and a final blank turned into =20 makes 75.
    std::string piece;
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x21 && byte <= 0x7e && c != '=') || c == ' ' || c == '\t') {
      piece = c;
    } else {
      AppendHex(piece, byte);
    }
    // Room is left for the "=" of a soft break, or for a trailing blank written encoded.
    if (line.size() + piece.size() > kQuotedPrintableLine - 3) finish_line(kSoftBreak);
    line += piece;
  }
  // The last line gets no break, but a blank at its end is still encoded.
  finish_line("");
  return out;
}

std::string EncodeHeaderText(std::string_view text) {
  if (IsPrintableAscii(text)) return std::string(text);
  std::string out;
  while (!text.empty()) {
    const std::size_t end = Utf8ChunkEnd(text, kEncodedWordBytes);
    // A line break plus a space continues the header. Readers drop the white space between
    // adjacent encoded words, so the pieces join up again.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64Encode(text.substr(0, end)) + "?=";
    text.remove_prefix(end);
  }
  return out;
}

std::string FormatMailDate(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Timestamp local = Timestamp::FromSysTimeLocal(when);
  // Adding the offset first makes the weekday and date local too: 23:30 UTC at +3600 seconds
  // becomes 00:30 on the next day.
  const sys_seconds wall = local.seconds + local.offset;  // local time on a UTC scale
  const sys_days day = floor<days>(wall);
  const year_month_day date(day);
  const hh_mm_ss time(wall - day);
  const long offset_minutes = static_cast<long>(local.offset.count() / 60);
  // The sign is printed separately, so the division and remainder work on a positive number: -210
  // minutes gives -0330.
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %d %02ld:%02ld:%02ld %c%02ld%02ld",
                kDays[weekday(day).c_encoding()], static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()), offset_minutes < 0 ? '-' : '+',
                magnitude / 60, magnitude % 60);
  return text;
}

Result<std::string> ComposeMessage(const MailMessage& message) {
  if (!IsMailAddress(message.from)) return Error("invalid sender address \"" + message.from + "\"");
  if (!IsMailAddress(message.to)) return Error("invalid recipient address \"" + message.to + "\"");
  // An empty bcc is accepted, unlike an empty from or to.
  if (!message.bcc.empty() && !IsMailAddress(message.bcc)) {
    return Error("invalid Bcc address \"" + message.bcc + "\"");
  }
  std::string out;
  const auto header = [&out](std::string_view name, std::string_view value) {
    out.append(name).append(": ").append(value).append(kCrlf);
  };
  header("Date", FormatMailDate(message.date));
  header("From", message.from);
  header("To", message.to);
  // Encoding also covers line breaks in the subject, which would otherwise start a new header.
  header("Subject", EncodeHeaderText(message.subject));
  header("MIME-Version", "1.0");
  header("Content-Type", "text/html; charset=UTF-8");
  header("Content-Transfer-Encoding", "quoted-printable");
  out += kCrlf;
  out += EncodeQuotedPrintable(message.html);
  out += kCrlf;
  return out;
}

}  // namespace tovarel
