/*
 * Tests the pieces of an outgoing email and then the message built from them. Quoted-printable
 * encoding serves the body, encoded words serve the header text, and the address and date
 * functions supply the other headers; ComposeMessage brings them together. Long encoded output is
 * split by Lines and decoded again, which checks the length limits and the content without fixing
 * where the breaks fall. The date test changes the time zone of the process through ZoneForTest.
 */
#include "mail/mail_message.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/base64.hpp"

namespace tovarel {
namespace {

using namespace std::chrono_literals;

// Splits at CRLF alone, so a bare "\n" stays inside its line. What follows the last CRLF is added
// even if empty: "a\r\n" gives "a" and "".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  lines.push_back(text.substr(at));
  return lines;
}

// Sets TZ for the life of the object.
class ZoneForTest {
 public:
  // TZ belongs to the whole process, so no other thread should read the environment or local time
  // while an instance lives.
  explicit ZoneForTest(const char* zone) {
    // Copies the old value, as the pointer from getenv may no longer be valid after setenv.
    if (const char* saved = getenv("TZ")) saved_ = saved;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new zone; changing the variable alone is not enough for
    // every time function.
    tzset();
  }
  ~ZoneForTest() {
    if (saved_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", saved_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string saved_;
};

TEST(QuotedPrintableTest, EncodesWhatCannotTravelAsIs) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  // A blank or tab is encoded at the end of a line, where mail transport may strip it, and stays
  // as it is elsewhere. Both "\n" and "\r\n" come out as CRLF, but a lone "\r" is data and becomes
  // "=0D".
  const Case cases[] = {
      {"<p class=\"x\">Hello</p>", "<p class=3D\"x\">Hello</p>"},
      {"Grüße", "Gr=C3=BC=C3=9Fe"},
      {"one\ntwo\r\nthree", "one\r\ntwo\r\nthree"},
      {"trailing blank \nand tab\t", "trailing blank=20\r\nand tab=09"},
      {"a lone \r stays", "a lone =0D stays"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeQuotedPrintable(c.text), c.encoded) << c.text;
}

TEST(QuotedPrintableTest, LongLinesGetSoftBreaksWithinSeventySixCharacters) {
  // The 40 equals signs grow to 120 characters of "=3D", so at least one break must fall among
  // escapes.
  const std::string text =
      std::string(100, 'a') + std::string(40, '=') + "é" + " " + std::string(80, 'b') + "\n";
  const std::string encoded = EncodeQuotedPrintable(text);
  std::string joined;
  for (const std::string& line : Lines(encoded)) {
    EXPECT_LE(line.size(), 76u) << line;
    // A literal "=" is always written "=3D", so a bare one at the end of a line can only be a soft
    // break.
    if (!line.empty() && line.back() == '=') {
      joined += line.substr(0, line.size() - 1);  // soft break
    } else {
      // The empty piece after the final CRLF adds one newline too many here, which is why the
      // checks below search the joined text instead of comparing all of it.
      joined += line + "\n";
    }
  }
  EXPECT_EQ(joined.find(std::string(100, 'a')), 0u);
  // No escape is cut by a soft break.
  EXPECT_NE(joined.find(std::string(100, 'a') +
                        [] {
                          std::string escapes;
                          for (int i = 0; i < 40; ++i) escapes += "=3D";
                          return escapes;
                        }() +
                        "=C3=A9 " + std::string(80, 'b')),
            std::string::npos);
}

TEST(HeaderTextTest, PrintableAsciiStaysAndEverythingElseBecomesEncodedWords) {
  EXPECT_EQ(EncodeHeaderText("Activate your account"), "Activate your account");

  // Long non-ASCII text, a line break that must not start a header of its own, and 3-byte
  // characters that must not be cut between two words.
  const std::string subject =
      "Активируйте учётную запись €€€€€€€€€€€€€€€€€€€€€€€€€€€€€€\r\nBcc: evil@example.com";
  // The line break in the subject must end up inside the Base64 data, where it cannot begin a Bcc
  // header.
  const std::string encoded = EncodeHeaderText(subject);
  std::string decoded;
  for (std::string line : Lines(encoded)) {
    if (!line.empty() && line.front() == ' ') line.erase(0, 1);  // folding
    // Every line has to be one complete encoded word, so none of the subject may appear as plain
    // text between them.
    ASSERT_TRUE(line.starts_with("=?UTF-8?B?") && line.ends_with("?=")) << line;
    EXPECT_LE(line.size(), 75u);
    // The opening "=?UTF-8?B?" takes 10 characters and the closing "?=" 2, which leaves size - 12
    // for the data.
    const Result<std::string> bytes = Base64Decode(line.substr(10, line.size() - 12));
    ASSERT_TRUE(bytes.ok()) << line;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. A word that began with one would show
    // that the character was split, and each word must be decodable by itself.
    EXPECT_NE(static_cast<unsigned char>(bytes->front()) & 0xC0, 0x80)
        << "a word starts mid-character";
    decoded += *bytes;
  }
  EXPECT_EQ(decoded, subject);
  // Guards the test itself: with a single word, splitting would not have been exercised.
  EXPECT_GT(Lines(encoded).size(), 1u);
}

TEST(MailAddressTest, BareAddressesOnly) {
  // A quoted local part may hold a blank, and non-ASCII letters are accepted on both sides of the
  // "@".
  for (const char* good : {"anna@example.com", "a.b+c@sub.example.org", "\"an na\"@example.com",
                           "jürgen@exämple.de"}) {
    EXPECT_TRUE(IsMailAddress(good)) << good;
  }
  // A display name with angle brackets is refused even though mail headers permit it, and a line
  // break is refused because it would add a header.
  for (const char* bad :
       {"", "anna", "@example.com", "anna@", "anna @example.com", "Anna <anna@example.com>",
        "anna@example.com\r\nBcc: x@y.z", "anna@example.com>", "\"unclosed@example.com"}) {
    EXPECT_FALSE(IsMailAddress(bad)) << bad;
  }
}

TEST(MailDateTest, LocalTimeWithItsOffset) {
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 9h + 5min + 7s;
  {
    const ZoneForTest zone("UTC0");
    EXPECT_EQ(FormatMailDate(when), "Tue, 15 Dec 2026 09:05:07 +0000");
  }
  {
    // 09:05:07 UTC less 3:30 is 05:35:07. Named zones need the system's time zone data, unlike
    // "UTC0" above.
    const ZoneForTest zone("America/St_Johns");  // -03:30 in December
    EXPECT_EQ(FormatMailDate(when), "Tue, 15 Dec 2026 05:35:07 -0330");
  }
  {
    const ZoneForTest zone("Asia/Kolkata");  // +05:30, past midnight
    // 19:05:07 UTC plus 5:30 passes midnight, so the weekday and the day must move on with the
    // hour.
    EXPECT_EQ(FormatMailDate(when + 10h), "Wed, 16 Dec 2026 00:35:07 +0530");
  }
}

TEST(ComposeMessageTest, HeadersOneHtmlPartAndNoBcc) {
  // Filled by position: sender, recipient, blind copy, subject, HTML and time.
  const MailMessage message{"no-reply@example.com", "anna@example.com",
                            "audit@example.com",    "Willkommen bei Tovarel",
                            "<p>Hi=there</p>\n",    std::chrono::system_clock::now()};
  const Result<std::string> text = ComposeMessage(message);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // The first empty line ends the headers; the body starts 4 characters later, after both CRLFs.
  const std::size_t blank = text->find("\r\n\r\n");
  ASSERT_NE(blank, std::string::npos);
  const std::string headers = text->substr(0, blank);
  for (const char* line :
       {"From: no-reply@example.com", "To: anna@example.com", "Subject: Willkommen bei Tovarel",
        "MIME-Version: 1.0", "Content-Type: text/html; charset=UTF-8",
        "Content-Transfer-Encoding: quoted-printable", "Date: "}) {
    EXPECT_NE(headers.find(line), std::string::npos) << line;
  }
  // The blind copy address must not be in the text, since the recipient would see it there.
  EXPECT_EQ(headers.find("audit@example.com"), std::string::npos);
  EXPECT_EQ(headers.find("Bcc"), std::string::npos);
  // The body's own "\n" becomes the first CRLF, and a second one follows it.
  EXPECT_EQ(text->substr(blank + 4), "<p>Hi=3Dthere</p>\r\n\r\n");
}

TEST(ComposeMessageTest, RefusesABadAddressAndAllowsNoBcc) {
  const auto compose = [](std::string from, std::string to, std::string bcc) {
    return ComposeMessage({std::move(from), std::move(to), std::move(bcc), "s", "<p></p>",
                           std::chrono::system_clock::now()});
  };
  EXPECT_TRUE(compose("a@example.com", "b@example.com", "").ok());
  const Result<std::string> no_to = compose("a@example.com", "", "c@example.com");
  ASSERT_FALSE(no_to.ok());
  EXPECT_NE(no_to.error().message().find("invalid recipient address"), std::string::npos);
  // The sender is required like the recipient. A blind copy may be empty, but if given it must be
  // a valid address.
  EXPECT_FALSE(compose("", "b@example.com", "").ok());
  EXPECT_FALSE(compose("a@example.com", "b@example.com", "not an address").ok());
}

}  // namespace
}  // namespace tovarel
