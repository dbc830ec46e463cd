/*
 * Plays the part of a browser over one HttpClient: each request goes out with the jar's cookies,
 * and each reply's cookies are put back into the jar before the caller sees it. Small text
 * searches pull form tokens and titles out of pages without a real HTML parser, so they expect the
 * plain markup described below. Signing in joins both halves, fetching the page for its token and
 * cookies and then posting the form. Redirects are not followed; the caller gets the reply as it
 * came.
 */
#include "browser.hpp"

#include <stdexcept>

namespace tovarel::test {
namespace {

// Form encoding byte by byte: "a b&c" becomes "a+b%26c". The loop variable is unsigned so that
// bytes from 0x80 up give a table index of 0 to 15 after the shift; a UTF-8 character becomes one
// %XX group per byte.
std::string FormEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// The value of attribute in the tag text, quoted with double quotes.
std::optional<std::string> Attribute(std::string_view tag, std::string_view attribute) {
  // The leading space keeps "name" from matching inside data-name="x". It also means that the
  // attribute must follow a space, not a line break.
  const std::string needle = " " + std::string(attribute) + "=\"";
  const auto at = tag.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const auto begin = at + needle.size();
  const auto end = tag.find('"', begin);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(begin, end - begin));
}

}  // namespace

std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += FormEscape(name) + "=" + FormEscape(value);
  }
  return body;
}

std::optional<std::string> HiddenFieldValue(std::string_view page, std::string_view name) {
  for (auto at = page.find("<input"); at != std::string_view::npos;
       at = page.find("<input", at + 1)) {
    // A tag ends at the first '>', so attribute values must have that character escaped.
    const auto end = page.find('>', at);
    if (end == std::string_view::npos) break;
    const std::string_view tag = page.substr(at, end - at);
    // A tag without a name gives an empty optional, which never equals the string. The first match
    // decides the result, even when it has no value attribute.
    if (Attribute(tag, "name") == std::string(name)) return Attribute(tag, "value");
  }
  return std::nullopt;
}

std::optional<std::string> PageTitle(std::string_view page) {
  const auto open = page.find("<title>");
  if (open == std::string_view::npos) return std::nullopt;
  // 7 is the length of "<title>".
  const auto begin = open + 7;
  const auto close = page.find("</title>", begin);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(page.substr(begin, close - begin));
}

Response Browser::Get(std::string_view target, http::Headers headers) {
  Response response = client_.Get(target, WithCookies(std::move(headers)));
  Keep(response);
  return response;
}

Response Browser::PostForm(std::string_view target, std::string_view form, http::Headers headers) {
  Response response = client_.PostForm(target, form, WithCookies(std::move(headers)));
  Keep(response);
  return response;
}

Response Browser::Send(std::string_view method, std::string_view target, std::string_view body,
                       http::Headers headers) {
  Response response = client_.Send(method, target, WithCookies(std::move(headers)), body);
  Keep(response);
  return response;
}

Response Browser::PostJson(std::string_view target, std::string_view json) {
  http::Headers headers;
  headers.Set("Content-Type", "application/json");
  headers.Set("X-Requested-With", "XMLHttpRequest");
  // Without the cookie the header is still sent, but empty, so a test can see how the server
  // answers a missing token.
  headers.Set("X-CSRF-Token", cookie("csrf_token").value_or(""));
  return Send("POST", target, json, std::move(headers));
}

std::optional<std::string> Browser::cookie(const std::string& name) const {
  const auto found = jar_.find(name);
  if (found == jar_.end()) return std::nullopt;
  return found->second;
}

Response Browser::SignIn(std::string_view login_path, std::string_view username,
                         std::string_view password, http::Headers extra) {
  // This request also fills the jar, so the submission below carries the cookies that were set
  // along with the token.
  const Response page = Get(login_path);
  if (page.status != 200) {
    throw std::runtime_error("sign-in page answered " + std::to_string(page.status));
  }
  const auto token = HiddenFieldValue(page.body, "csrf_token");
  if (!token) throw std::runtime_error("sign-in page has no csrf_token field");
  return PostForm(login_path,
                  FormBody({{"username", std::string(username)},
                            {"password", std::string(password)},
                            {"csrf_token", *token}}),
                  std::move(extra));
}

// Joins the jar into one header line such as "a=1; b=2", in name order because the jar is a sorted
// map. With an empty jar the headers pass through unchanged.
http::Headers Browser::WithCookies(http::Headers headers) const {
  std::string line;
  for (const auto& [name, value] : jar_) {
    if (!line.empty()) line += "; ";
    line += name + "=" + value;
  }
  if (!line.empty()) headers.Set("Cookie", line);
  return headers;
}

void Browser::Keep(const Response& response) {
  for (const std::string& line : response.SetCookies()) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    // Attributes after the value are not stored, so a cookie that a reply expires stays in the jar
    // with the value given there; forget_cookie removes one.
    if (auto value = response.Cookie(name)) jar_[name] = *value;
  }
}

}  // namespace tovarel::test
