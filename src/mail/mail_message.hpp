#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovarel {

// One e-mail with one HTML part. Addresses are bare ("name@example.com"), without display names.
struct MailMessage {
  std::string from;
  std::string to;
  std::string bcc;  // empty: no blind copy; never written into the headers
  std::string subject;
  std::string html;
  std::chrono::system_clock::time_point date;
};

// A bare address fit for a header and for the SMTP envelope: not empty, one "@" with text on both
// sides, and no white space outside quotes, no control character and no angle bracket.
bool IsMailAddress(std::string_view address);

// The message as sent: the headers Date, From, To, Subject, MIME-Version, Content-Type (text/html,
// UTF-8) and Content-Transfer-Encoding (quoted-printable), then the body, with CRLF line ends.
// Fails with an invalid-address error when from, to or a non-empty bcc is not an address.
Result<std::string> ComposeMessage(const MailMessage& message);

// Quoted-printable (RFC 2045): lines of at most 76 characters, soft breaks as "=" CRLF, every line
// break of the text (LF or CRLF) written as CRLF.
std::string EncodeQuotedPrintable(std::string_view text);

// A header value: unchanged when it is printable ASCII, else RFC 2047 "=?UTF-8?B?...?=" words of
// at most 75 characters, folded onto continuation lines, never splitting a UTF-8 character.
std::string EncodeHeaderText(std::string_view text);

// An RFC 5322 date in the server's local zone: "Tue, 15 Dec 2026 10:24:00 +0100".
std::string FormatMailDate(std::chrono::system_clock::time_point when);

}  // namespace tovarel
