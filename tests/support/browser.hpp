#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_client.hpp"

namespace tovarel::test {

// An url-encoded form body of the fields, in order.
std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields);

// The value of the first `<input ... name="NAME" ... value="...">` of a page, as written there
// (HTML escapes left as they are); nothing when the page has no such field.
std::optional<std::string> HiddenFieldValue(std::string_view page, std::string_view name);

// The text inside the page's <title>, if any.
std::optional<std::string> PageTitle(std::string_view page);

// One browser tab for tests: a keep-alive connection plus a cookie jar. Every request carries the
// cookies that earlier replies set; a reply's "Set-Cookie" replaces the cookie of that name. The
// jar ignores Path and Secure (every request goes to one application over plain HTTP here, as
// through a front server that ends TLS).
class Browser {
 public:
  explicit Browser(unsigned short port) : client_(port) {}

  Response Get(std::string_view target, http::Headers headers = {});
  Response PostForm(std::string_view target, std::string_view form, http::Headers headers = {});
  // Any request, with the jar's cookies.
  Response Send(std::string_view method, std::string_view target, std::string_view body = {},
                http::Headers headers = {});
  // A page script's POST of a JSON body: "X-Requested-With: XMLHttpRequest" and the
  // "csrf_token" cookie repeated in "X-CSRF-Token".
  Response PostJson(std::string_view target, std::string_view json);

  std::optional<std::string> cookie(const std::string& name) const;
  void set_cookie(const std::string& name, std::string value) { jar_[name] = std::move(value); }
  void forget_cookie(const std::string& name) { jar_.erase(name); }

  // Opens the sign-in page at login_path and submits it with the token it carries, as a user
  // would; returns the reply to the submission. extra goes on the submission only.
  Response SignIn(std::string_view login_path, std::string_view username, std::string_view password,
                  http::Headers extra = {});

 private:
  http::Headers WithCookies(http::Headers headers) const;
  void Keep(const Response& response);

  HttpClient client_;
  std::map<std::string, std::string> jar_;
};

}  // namespace tovarel::test
