/*
 * Checks both directions of cookie handling: writing a Cookie as a Set-Cookie line, and finding a
 * value by name in the Cookie headers of a request. Hostile input must never produce a line break
 * or an extra attribute, and unusable pairs are skipped on reading rather than ending the search.
 * The last test feeds a formatted cookie back through the reader to show that the quoting on one
 * side is undone on the other.
 */
#include "http/cookies.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovarel::http {
namespace {

TEST(FormatSetCookieTest, WritesEveryAttributeThatIsSet) {
  Cookie cookie{"session_id", "abc123", "/Tovarel/", "example.com", 60, true, true, SameSite::kLax};
  EXPECT_EQ(FormatSetCookie(cookie),
            "session_id=abc123; Path=/Tovarel/; Domain=example.com; Max-Age=60; HttpOnly; Secure; "
            "SameSite=Lax");

  // Empty path and domain, an absent age, false flags and kUnset each leave their attribute out
  // entirely, so only the pair remains.
  Cookie bare{"csrf_token", "t0k-_", "", "", std::nullopt, false, false, SameSite::kUnset};
  EXPECT_EQ(FormatSetCookie(bare), "csrf_token=t0k-_");

  bare.same_site = SameSite::kStrict;
  bare.path = "/";
  EXPECT_EQ(FormatSetCookie(bare), "csrf_token=t0k-_; Path=/; SameSite=Strict");
  bare.same_site = SameSite::kNone;
  bare.max_age = -1;  // a negative age deletes the cookie
  EXPECT_EQ(FormatSetCookie(bare), "csrf_token=t0k-_; Path=/; Max-Age=0; SameSite=None");
}

TEST(FormatSetCookieTest, HostileValuesCannotAddAttributes) {
  struct Case {
    std::string value;
    std::string expected;
  };
  // Semicolons, line breaks, double quotes, backslashes, NUL and DEL are dropped, not escaped.
  // What is left is wrapped in quotes if it holds a space or a comma: "a; HttpOnly=no;
  // Domain=evil.com" loses two semicolons, keeps its spaces and so comes out quoted.
  const std::vector<Case> cases = {
      {"a; HttpOnly=no; Domain=evil.com", "\"a HttpOnly=no Domain=evil.com\""},
      {"x\r\nSet-Cookie: admin=1", "\"xSet-Cookie: admin=1\""},
      {"quo\"te\\d", "quoted"},
      {std::string("nul\0byte\x7f", 9), "nulbyte"},
      {"a,b", "\"a,b\""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string header = FormatSetCookie({"n", c.value, "", "", {}, false, false, {}});
    EXPECT_EQ(header, "n=" + c.expected) << c.value;
    // No attribute is set here, so even a single semicolon would have to come from the value.
    EXPECT_EQ(header.find_first_of("\r\n;"), std::string::npos) << header;
  }
}

TEST(FormatSetCookieTest, HostileNamePathAndDomain) {
  // A bad name gives an empty result, a bad path is stripped of its unsafe characters, and a bad
  // domain is left out while the rest of the cookie stays.
  EXPECT_EQ(FormatSetCookie({"bad name", "v", "", "", {}, false, false, {}}), "");
  EXPECT_EQ(FormatSetCookie({"a;b", "v", "", "", {}, false, false, {}}), "");
  EXPECT_EQ(FormatSetCookie({"", "v", "", "", {}, false, false, {}}), "");
  EXPECT_EQ(FormatSetCookie({"n", "v", "/a;Secure\r\n", "", {}, false, false, {}}),
            "n=v; Path=/aSecure");
  EXPECT_EQ(FormatSetCookie({"n", "v", "", "evil.com; Path=/x", {}, false, false, {}}), "n=v");

  ResponseWriter w;
  // An empty formatted line must add no header at all, and a second cookie must be added beside
  // the first instead of replacing it.
  SetCookie(w, {"bad name", "v", "", "", {}, false, false, {}});
  EXPECT_FALSE(w.Header().Has("Set-Cookie"));
  SetCookie(w, {"a", "1", "", "", {}, false, false, {}});
  SetCookie(w, {"b", "2", "", "", {}, false, false, {}});
  EXPECT_EQ(w.Header().Values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
}

// Adds each string as a separate Cookie header, in order, so that the cases can test the search
// across several headers.
std::optional<std::string> Read(const std::vector<std::string>& cookie_headers,
                                std::string_view name) {
  Request request = MakeRequest("GET", "/");
  for (const auto& line : cookie_headers) request.headers.Add("Cookie", line);
  return ReadCookie(request, name);
}

TEST(ReadCookieTest, Parsing) {
  struct Case {
    const char* label;
    std::vector<std::string> headers;
    std::string name;
    std::optional<std::string> expected;
  };
  // The first valid pair with exactly the wanted name wins. An expected "" means the cookie is
  // there but empty, while nullopt means no usable pair was found, as with the lone quote.
  const std::vector<Case> cases = {
      {"plain", {"a=1; b=2"}, "b", "2"},
      {"no spaces", {"a=1;b=2"}, "b", "2"},
      {"extra spaces", {"  a = 1 ;   b=2  "}, "a", "1"},
      {"first of a name wins", {"s=first; s=second"}, "s", "first"},
      {"first header wins", {"x=1", "s=one", "s=two"}, "s", "one"},
      {"found in a later header", {"x=1", "y=2; s=found"}, "s", "found"},
      {"quotes removed", {"s=\"quoted value\""}, "s", "quoted value"},
      {"lone quote kept as invalid", {"s=\"abc; t=1"}, "s", std::nullopt},
      {"empty value", {"s=; t=1"}, "s", ""},
      {"name is case sensitive", {"Session=1"}, "session", std::nullopt},
      {"pair without equals skipped", {"junk; s=ok"}, "s", "ok"},
      {"invalid name skipped", {"b@d=1; s=ok"}, "s", "ok"},
      {"invalid value skipped", {"s=a\\b; s=good"}, "s", "good"},
      {"value may contain equals", {"s=a=b=="}, "s", "a=b=="},
      {"prefix of another name", {"session_id_x=1; session_id=2"}, "session_id", "2"},
      {"missing", {"a=1"}, "s", std::nullopt},
      {"no header", {}, "s", std::nullopt},
      {"empty header", {""}, "s", std::nullopt},
      {"only separators", {";;; ;"}, "s", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.headers, c.name), c.expected) << c.label;
  }
}

TEST(ReadCookieTest, HeaderNameIsCaseInsensitive) {
  Request request = MakeRequest("GET", "/");
  request.headers.Add("cookie", "s=1");
  EXPECT_EQ(ReadCookie(request, "s"), "1");
}

TEST(CookieRoundTripTest, FormattedValueReadsBack) {
  // "with space" and "a,b" travel in quotes that the reader removes. With no attributes set, the
  // formatted line is also a valid Cookie header.
  for (const std::string value : {"abc", "with space", "a,b", "x=y"}) {
    const std::string header = FormatSetCookie({"n", value, "", "", {}, false, false, {}});
    EXPECT_EQ(Read({header}, "n"), value) << header;
  }
}

}  // namespace
}  // namespace tovarel::http
