/*
 * Tests a double-submit guard against cross-site request forgery: a request that may change
 * something passes only if it repeats the token from its csrf_token cookie. The fixture wraps a
 * recording handler in the middleware, sends one request through it and keeps what the handler
 * saw, so a test can tell a refusal from a pass and check the token handed on in the request
 * context. Scripts must repeat the token in a header, pages in a form or query field. The last
 * tests cover the generator and the helper that gives a page its token, with or without the guard.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/logger.hpp"
#include "crypto/csrf.hpp"
#include "http/cookies.hpp"
#include "http/form.hpp"
#include "middleware/csrf.hpp"
#include "web/csrf_cookie.hpp"

namespace tovarel {
namespace {

constexpr const char* kToken = "Rk9vYmFyYmF6cXV4MTIzNDU2Nzg5MDEyMzQ1Njc4OTA";  // 43 characters

// Records what the guarded handler sees. The results belong to the latest Run, so they must be
// checked before the next one.
class CsrfGuardTest : public ::testing::Test {
 protected:
  // Clears the earlier results first, because a refused request never reaches the handler that
  // would overwrite them. form_was_parsed has a meaning only when reached is true.
  http::ResponseWriter Run(http::Request& request, std::string base_path = "/Tovarel") {
    reached = false;
    context_token.reset();
    note = {};
    http::Handler guarded = CSRFMiddleware(
        [this](http::ResponseWriter&, http::Request& r) {
          reached = true;
          if (const auto* token = r.context.Get<std::string>(std::string("csrf"))) {
            context_token = *token;
          }
          // The handler does not parse anything itself, so a true value here shows that the guard
          // has already done it.
          form_was_parsed = r.form_parsed;
          if (r.form_parsed) note = http::FormValue(r, "note");
        },
        std::move(base_path));
    http::ResponseWriter w;
    http::ServeInPlace(guarded, w, request);
    return w;
  }

  // Carries the valid token cookie unless told otherwise. An empty cookie argument still adds a
  // Cookie header, with nothing in it.
  static http::Request WithCookie(std::string method, std::string target,
                                  std::string cookie = std::string("csrf_token=") + kToken) {
    http::Request request = http::MakeRequest(std::move(method), std::move(target));
    request.headers.Add("Cookie", std::move(cookie));
    return request;
  }

  static void ExpectRefused(const http::ResponseWriter& w) {
    EXPECT_EQ(w.status(), 403);
    EXPECT_EQ(w.body(), "Invalid CSRF token\n");
    EXPECT_EQ(w.headers().Get("Content-Type"), "text/plain; charset=utf-8");
  }

  bool reached = false;
  bool form_was_parsed = false;
  std::optional<std::string> context_token;
  std::string note;
};

TEST_F(CsrfGuardTest, ExemptPathsPassUntouched) {
  // These are POST requests with neither cookie nor token, which the guard would refuse elsewhere,
  // so reaching the handler proves the exemption. No token is made for them either, in the context
  // or as a cookie.
  for (const char* path :
       {"/favicon.ico", "/static/app.css", "/css/site.css", "/js/app.js", "/images/logo.png"}) {
    http::Request request = http::MakeRequest("POST", path);
    const auto w = Run(request);
    EXPECT_TRUE(reached) << path;
    EXPECT_FALSE(context_token.has_value()) << path;
    EXPECT_FALSE(w.headers().Has("Set-Cookie")) << path;
  }
  // Exempt paths are bare: nothing under the base path, nothing that only looks alike.
  for (const char* path :
       {"/Tovarel/static/app.css", "/static", "/favicon.ico/x", "/jsx/a", "/auth/images/a"}) {
    // "/static" lacks the closing slash, "/jsx/a" merely begins like "/js/", and "/auth/images/a"
    // has the directory in the wrong place. A looser match would leave real routes unguarded.
    http::Request request = http::MakeRequest("POST", path);
    ExpectRefused(Run(request));
    EXPECT_FALSE(reached) << path;
  }
}

TEST_F(CsrfGuardTest, IssuesACookieWhenMissingOrEmpty) {
  // An empty token cookie is treated like a missing one, and cookies of other names do not count.
  for (const char* cookie : {"", "csrf_token=", "other=1"}) {
    http::Request request = WithCookie("GET", "/Tovarel/auth/login", cookie);
    const auto w = Run(request);
    ASSERT_TRUE(reached) << cookie;
    ASSERT_TRUE(context_token.has_value());
    // The context and the cookie must hold the same token, because the page rendered now will send
    // the context one back together with this cookie.
    EXPECT_EQ(w.headers().Values("Set-Cookie"),
              std::vector<std::string>{"csrf_token=" + *context_token +
                                       "; Path=/Tovarel/; SameSite=Strict"})
        << "not HttpOnly, not Secure, no expiry";
    EXPECT_EQ(context_token->size(), 43u);
  }

  // An empty base path must still give the cookie the path "/".
  http::Request at_root = http::MakeRequest("GET", "/auth/login");
  const auto w = Run(at_root, "");
  EXPECT_NE(w.headers().GetOr("Set-Cookie").find("; Path=/;"), std::string::npos);
}

TEST_F(CsrfGuardTest, KeepsAnExistingCookie) {
  http::Request request = WithCookie("GET", "/Tovarel/auth/login");
  const auto w = Run(request);
  EXPECT_TRUE(reached);
  // A visitor's token stays the same from page to page, so forms open in other tabs keep working.
  EXPECT_EQ(context_token, kToken);
  EXPECT_FALSE(w.headers().Has("Set-Cookie"));
}

TEST_F(CsrfGuardTest, PostWithoutCookieIsRefusedAndGetsAFreshCookie) {
  http::Request request = http::MakeRequest("POST", "/Tovarel/auth/login");
  request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  // A well-formed token with no cookie to match proves nothing, since anyone could have written
  // it.
  request.body = std::string("csrf_token=") + kToken;
  const auto w = Run(request);
  ExpectRefused(w);
  EXPECT_FALSE(reached);
  const std::string set_cookie = w.headers().GetOr("Set-Cookie");
  EXPECT_TRUE(set_cookie.starts_with("csrf_token=")) << set_cookie;
  // The fresh cookie must not adopt the token that was submitted; otherwise the sender could
  // choose the value for later requests.
  EXPECT_EQ(set_cookie.find(kToken), std::string::npos);
}

// One request and whether it should reach the handler. The target may carry a query, and headers
// are added in order with repeated names kept, which the case with two X-CSRF-Token values relies
// on.
struct Submission {
  const char* label;
  const char* method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool passes;
};

TEST_F(CsrfGuardTest, SubmittedTokenDecides) {
  const std::string t = kToken;
  const std::string form = "application/x-www-form-urlencoded";
  const std::string multipart = "multipart/form-data; boundary=zz";
  const auto multipart_body = [](const std::string& token) {
    return "--zz\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" + token +
           "\r\n--zz\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n--zz--\r\n";
  };
  // Only the last character changes, from A to B. In a 43-character token that changes just the
  // spare bits, so both texts can decode to the same 32 bytes; the refusal requires the text
  // itself to match.
  const std::string one_off = std::string(kToken).substr(0, 42) + "B";
  // For page requests a body field is taken before a query field, even when it is wrong, and the
  // query counts only if the body lacks the field. DELETE and JSON bodies are not read, and a body
  // that fails to parse is refused even though it holds the right token.
  const std::vector<Submission> cases = {
      {"form body",
       "POST",
       "/Tovarel/auth/login",
       {{"Content-Type", form}},
       "csrf_token=" + t + "&note=hi",
       true},
      {"PUT form body", "PUT", "/Tovarel/x", {{"Content-Type", form}}, "csrf_token=" + t, true},
      {"multipart body",
       "POST",
       "/Tovarel/x",
       {{"Content-Type", multipart}},
       multipart_body(t),
       true},
      {"multipart wrong token",
       "POST",
       "/Tovarel/x",
       {{"Content-Type", multipart}},
       multipart_body(one_off),
       false},
      {"query only", "POST", "/Tovarel/x?csrf_token=" + t, {}, "", true},
      {"DELETE with query", "DELETE", "/Tovarel/x?csrf_token=" + t, {}, "", true},
      {"DELETE form body is not read",
       "DELETE",
       "/Tovarel/x",
       {{"Content-Type", form}},
       "csrf_token=" + t,
       false},
      {"body field before query field",
       "POST",
       "/Tovarel/x?csrf_token=" + t,
       {{"Content-Type", form}},
       "csrf_token=wrong",
       false},
      {"query used when body lacks the field",
       "POST",
       "/Tovarel/x?csrf_token=" + t,
       {{"Content-Type", form}},
       "note=hi",
       true},
      {"JSON body is not read",
       "POST",
       "/Tovarel/x",
       {{"Content-Type", "application/json"}},
       "{\"csrf_token\":\"" + t + "\"}",
       false},
      {"one character differs",
       "POST",
       "/Tovarel/x",
       {{"Content-Type", form}},
       "csrf_token=" + one_off,
       false},
      {"prefix of the token",
       "POST",
       "/Tovarel/x",
       {{"Content-Type", form}},
       "csrf_token=" + t.substr(0, 42),
       false},
      {"token plus one",
       "POST",
       "/Tovarel/x",
       {{"Content-Type", form}},
       "csrf_token=" + t + "A",
       false},
      {"empty token", "POST", "/Tovarel/x", {{"Content-Type", form}}, "csrf_token=", false},
      {"no token", "POST", "/Tovarel/x", {}, "", false},
      {"malformed body",
       "POST",
       "/Tovarel/x",
       {{"Content-Type", form}},
       "csrf_token=" + t + "&bad=%zz",
       false},
      // Scripts submit in the header, and only there.
      {"XHR header",
       "POST",
       "/Tovarel/x",
       {{"X-Requested-With", "XMLHttpRequest"}, {"X-CSRF-Token", t}},
       "",
       true},
      {"Accept JSON header",
       "DELETE",
       "/Tovarel/x",
       {{"Accept", "application/json"}, {"x-csrf-token", t}},
       "",
       true},
      {"XHR with form field only",
       "POST",
       "/Tovarel/x",
       {{"X-Requested-With", "XMLHttpRequest"}, {"Content-Type", form}},
       "csrf_token=" + t,
       false},
      {"XHR wrong header, right form field",
       "POST",
       "/Tovarel/x",
       {{"X-Requested-With", "XMLHttpRequest"}, {"X-CSRF-Token", "wrong"}, {"Content-Type", form}},
       "csrf_token=" + t,
       false},
      {"XHR first header value counts",
       "PUT",
       "/Tovarel/x",
       {{"X-Requested-With", "XMLHttpRequest"}, {"X-CSRF-Token", "wrong"}, {"X-CSRF-Token", t}},
       "",
       false},
      {"header ignored for a page request",
       "POST",
       "/Tovarel/x",
       {{"Accept", "text/html"}, {"X-CSRF-Token", t}},
       "",
       false},
      {"page request with header and field",
       "POST",
       "/Tovarel/x",
       {{"X-CSRF-Token", "wrong"}, {"Content-Type", form}},
       "csrf_token=" + t,
       true},
      // GET and HEAD are never checked; every other method is, OPTIONS and TRACE included.
      {"GET", "GET", "/Tovarel/x", {}, "", true},
      {"HEAD", "HEAD", "/Tovarel/x", {}, "", true},
      {"OPTIONS", "OPTIONS", "/Tovarel/x", {}, "", false},
      {"TRACE", "TRACE", "/Tovarel/x", {}, "", false},
      {"OPTIONS in query", "OPTIONS", "/Tovarel/x?csrf_token=" + t, {}, "", true},
      {"PATCH wrong", "PATCH", "/Tovarel/x", {{"Content-Type", form}}, "csrf_token=wrong", false},
      {"PATCH none", "PATCH", "/Tovarel/x?password=guess", {}, "", false},
      {"PATCH in query", "PATCH", "/Tovarel/x?csrf_token=" + t, {}, "", true},
      {"unknown method", "PURGE", "/Tovarel/x", {}, "", false},
      {"lower-case get", "get", "/Tovarel/x", {}, "", false},
  };
  for (const auto& c : cases) {
    // Each case has the same valid cookie, so the submitted token, the method or the headers alone
    // decide the result.
    http::Request request = WithCookie(c.method, c.target);
    for (const auto& [name, value] : c.headers) request.headers.Add(name, value);
    request.body = c.body;
    const auto w = Run(request);
    EXPECT_EQ(reached, c.passes) << c.label;
    if (c.passes) {
      // The handler writes nothing, so a written header could only come from the guard, which must
      // leave the response to the handler.
      EXPECT_FALSE(w.header_written()) << c.label;
      EXPECT_EQ(context_token, kToken) << c.label;
    } else {
      // Adds the case label to failures reported from inside the shared helper, which does not
      // know which case it is checking.
      SCOPED_TRACE(c.label);
      ExpectRefused(w);
    }
  }
}

// The guard has to read the body to find the token, and the handler must then be able to use the
// other fields without parsing again. Both encodings are covered; in the first, "hello+there" has
// to arrive as "hello there".
TEST_F(CsrfGuardTest, HandlerFindsTheFormAlreadyParsed) {
  http::Request url_encoded = WithCookie("POST", "/Tovarel/x");
  url_encoded.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  url_encoded.body = std::string("note=hello+there&csrf_token=") + kToken;
  Run(url_encoded);
  ASSERT_TRUE(reached);
  EXPECT_TRUE(form_was_parsed);
  EXPECT_EQ(note, "hello there");

  http::Request multipart = WithCookie("POST", "/Tovarel/x");
  // The boundary contains a space, so it is quoted in the header but appears without quotes in the
  // body.
  multipart.headers.Set("Content-Type", "multipart/form-data; boundary=\"q q\"");
  multipart.body =
      std::string("--q q\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\n") + kToken +
      "\r\n--q q\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nfile\r\n--q q--";
  Run(multipart);
  ASSERT_TRUE(reached);
  EXPECT_TRUE(form_was_parsed);
  EXPECT_EQ(note, "file");
}

TEST_F(CsrfGuardTest, EmptySubmittedTokenWithEmptyCookieIsRefused) {
  // The two values are equal, so a plain comparison would let this through; an empty token must
  // never count as a match.
  http::Request request = WithCookie("POST", "/Tovarel/x?csrf_token=", "csrf_token=");
  request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  request.body = "csrf_token=";
  ExpectRefused(Run(request));
  EXPECT_FALSE(reached);
}

TEST_F(CsrfGuardTest, TokensAreNeverLogged) {
  // Created before the request so that it sees what the guard logs. The cookie token and the
  // submitted one differ, which lets each be searched for separately.
  LogCapture log;
  http::Request request = WithCookie("POST", "/Tovarel/x");
  request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  request.body = "csrf_token=submitted-value";
  ExpectRefused(Run(request));
  EXPECT_FALSE(log.Contains(kToken));
  EXPECT_FALSE(log.Contains("submitted-value"));
}

TEST(CsrfTokenTest, ShapeAndFreshness) {
  // 43 characters are what 32 bytes take in URL-safe base64 without padding. The same shape is
  // safe in a cookie, a form field and a query without escaping.
  const std::regex shape("[A-Za-z0-9_-]{43}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto token = GenerateCSRFToken();
    ASSERT_TRUE(token.ok());
    EXPECT_TRUE(std::regex_match(*token, shape)) << *token;
    seen.insert(*token);
  }
  // A set drops duplicates, so 50 entries mean that no token was repeated.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(PageCsrfTokenTest, ContextTokenOrAFreshCookie) {
  http::Request guarded = http::MakeRequest("GET", "/Tovarel/account/verify");
  // With a token already in the context, the helper must return it and set no cookie, since a new
  // one would no longer match the token the guard settled on.
  guarded.context.Set(std::string("csrf"), std::string("from-guard"));
  http::ResponseWriter w1;
  EXPECT_EQ(PageCSRFToken(w1, guarded, "/Tovarel"), "from-guard");
  EXPECT_FALSE(w1.headers().Has("Set-Cookie"));

  // An empty text, a value of another type and no value at all are treated alike: the helper makes
  // a fresh token, returns it and sets it as a cookie.
  http::Request empty = http::MakeRequest("GET", "/x");
  empty.context.Set(std::string("csrf"), std::string());
  http::Request not_text = http::MakeRequest("GET", "/x");
  not_text.context.Set(std::string("csrf"), 42);
  http::Request unguarded = http::MakeRequest("GET", "/x");
  for (http::Request* request : {&empty, &not_text, &unguarded}) {
    // A new writer for each request keeps the cookies apart, so the check below sees exactly one.
    http::ResponseWriter w;
    const std::string token = PageCSRFToken(w, *request, "/Tovarel");
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(
        w.headers().Values("Set-Cookie"),
        std::vector<std::string>{"csrf_token=" + token + "; Path=/Tovarel/; SameSite=Strict"});
  }
}

}  // namespace
}  // namespace tovarel
