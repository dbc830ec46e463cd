/*
 * Turns the text of a Redis address into a RedisUrl, and a RedisUrl back into text fit for
 * messages. ParseRedisUrl cuts the scheme off first, then the credentials, then the path, and
 * splits what remains into host and port. Port and database both go through ParseNumber, and each
 * refusal is a fixed sentence that quotes none of the input.
 */
#include "redis/redis_url.hpp"

#include <charconv>

namespace tovarel::redis {

namespace {

constexpr std::string_view kScheme = "redis://";

// Accepts text only if it is a number from its first character to its last: "6379x" stops early
// and "-1" falls below the range. out may have been changed even when the result is false.
bool ParseNumber(std::string_view text, long max, long& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0 && out <= max;
}

}  // namespace

std::string RedisUrl::Redacted() const {
  std::string text(kScheme);
  if (!password.empty()) text += user + ":***@";
  text += host.find(':') == std::string::npos ? host : "[" + host + "]";
  text += ":" + std::to_string(port) + "/" + std::to_string(db);
  return text;
}

Result<RedisUrl> ParseRedisUrl(std::string_view text) {
  const auto fail = [](std::string_view why) {
    return Error("REDIS_URL must look like redis://[:password@]host:port/db: " + std::string(why));
  };
  if (text.substr(0, kScheme.size()) != kScheme) return fail("it does not start with redis://");
  text.remove_prefix(kScheme.size());

  RedisUrl url;
  // The password may hold '@' and '/': the host part starts after the last '@'.
  if (const auto at = text.rfind('@'); at != std::string_view::npos) {
    const auto credentials = text.substr(0, at);
    // The first colon divides the two, so a password may contain colons but a user may not: ":a:b"
    // gives no user and the password "a:b".
    const auto colon = credentials.find(':');
    if (colon == std::string_view::npos) return fail("the part before '@' has no ':password'");
    url.user = std::string(credentials.substr(0, colon));
    url.password = std::string(credentials.substr(colon + 1));
    if (url.password.empty()) return fail("the password after ':' is empty");
    text.remove_prefix(at + 1);
  }

  // Without a slash, or with nothing after it, path stays empty and the database keeps its
  // default.
  std::string_view authority = text;
  std::string_view path;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    authority = text.substr(0, slash);
    path = text.substr(slash + 1);
  }

  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {  // [::1]:6379
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("an unclosed '[' in the host");
    // For "[::1]:6379" close is 4, so the host is the three characters "::1" and rest is ":6379".
    url.host = std::string(authority.substr(1, close - 1));
    const auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return fail("text after the host's ']'");
      port = rest.substr(1);
      if (port.empty()) return fail("an empty port");
    }
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    // An IPv6 address without brackets is cut at its first colon: "::1" leaves an empty host and
    // is refused below.
    url.host = std::string(authority.substr(0, colon));
    port = authority.substr(colon + 1);
    if (port.empty()) return fail("an empty port");
  } else {
    url.host = std::string(authority);
  }
  if (url.host.empty()) return fail("no host");
  if (url.host.find_first_of(" \t\r\n?#") != std::string::npos) return fail("a blank in the host");

  long number = 0;
  if (!port.empty()) {
    // Zero needs its own test, because ParseNumber lets it through for the sake of database 0.
    if (!ParseNumber(port, 65535, number) || number == 0) return fail("the port is not 1 to 65535");
    url.port = static_cast<unsigned short>(number);
  }
  if (!path.empty()) {
    if (!ParseNumber(path, 1'000'000, number)) return fail("the database is not a number");
    url.db = static_cast<int>(number);
  }
  return url;
}

}  // namespace tovarel::redis
