/*
 * Tests how form fields are read from a request. ParseUrlEncoded is tested on plain text first;
 * ParseForm and FormValue are then tested on requests built by FormRequest. Many of these requests
 * carry the same field in the query and in the body, so the value returned shows which source was
 * used. The remaining tests cover precedence between the two, and what is left after a malformed
 * body or query.
 */
#include "http/form.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/request.hpp"

namespace tovarel::http {
namespace {

TEST(ParseUrlEncodedTest, DecodesPairs) {
  // Splitting comes before decoding: "%26" becomes "&" inside the value of c without ending the
  // pair, and "%2b" becomes a real "+" rather than a blank. A pair splits at its first "=", so d
  // holds "x=y". A piece without "=" is a field with an empty value, and a piece starting with "="
  // has an empty name.
  auto form = ParseUrlEncoded("a=1&b=hello+world&c=%41%2b%26&a=2&&flag&=empty-name&d=x=y");
  ASSERT_TRUE(form.ok()) << form.error().message();
  EXPECT_EQ(*form->Values("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(form->Get("b"), "hello world");
  EXPECT_EQ(form->Get("c"), "A+&");
  EXPECT_TRUE(form->Has("flag"));
  EXPECT_EQ(form->Get("flag"), "");
  EXPECT_EQ(form->Get(""), "empty-name");
  EXPECT_EQ(form->Get("d"), "x=y");
  EXPECT_FALSE(form->Has("missing"));

  // Names are decoded like values: "+" gives a blank and "%5F" an underscore.
  auto encoded_name = ParseUrlEncoded("first+name=Jo&csrf%5Ftoken=t");
  ASSERT_TRUE(encoded_name.ok());
  EXPECT_EQ(encoded_name->Get("first name"), "Jo");
  EXPECT_EQ(encoded_name->Get("csrf_token"), "t");

  EXPECT_TRUE(ParseUrlEncoded("").ok());
  EXPECT_TRUE(ParseUrlEncoded("").value().empty());
}

TEST(ParseUrlEncodedTest, MalformedEscapeFailsTheWholeText) {
  // Some rows have a sound pair before or after the bad escape; the call must still fail rather
  // than return part of the fields.
  for (const char* text : {"a=1&b=%zz", "a=%", "a=%4", "%g1=1&b=2", "a=1&b=2%"}) {
    EXPECT_FALSE(ParseUrlEncoded(text).ok()) << text;
  }
}

Request FormRequest(std::string method, std::string target, std::string content_type,
                    std::string body) {
  Request request = MakeRequest(std::move(method), std::move(target));
  // An empty type leaves the header out altogether instead of sending it with an empty value.
  if (!content_type.empty()) request.headers.Set("Content-Type", std::move(content_type));
  request.body = std::move(body);
  return request;
}

TEST(ParseFormTest, WhichBodiesAreRead) {
  const std::string multipart_type = "multipart/form-data; boundary=XyZ";
  // The boundary in the body must match the one in the type above, and the lines must end in CRLF.
  const std::string multipart_body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nbody\r\n--XyZ--\r\n";
  struct Case {
    const char* method;
    std::string content_type;
    std::string body;
    // True if FormValue must find "body"; otherwise the "query" value from the target shows
    // through.
    bool body_read;
  };
  // A URL-encoded body is read for POST, PUT and PATCH, a multipart body for GET and DELETE as
  // well. Method names are case-sensitive, so "post" does not count, whereas the media type
  // matches in either case.
  const std::vector<Case> cases = {
      {"POST", "application/x-www-form-urlencoded", "f=body", true},
      {"PUT", "application/x-www-form-urlencoded", "f=body", true},
      {"PATCH", "application/x-www-form-urlencoded", "f=body", true},
      {"POST", "Application/X-WWW-Form-Urlencoded; charset=UTF-8", "f=body", true},
      {"GET", "application/x-www-form-urlencoded", "f=body", false},
      {"DELETE", "application/x-www-form-urlencoded", "f=body", false},
      {"post", "application/x-www-form-urlencoded", "f=body", false},
      {"POST", "application/json", "f=body", false},
      {"POST", "", "f=body", false},
      {"POST", multipart_type, multipart_body, true},
      {"GET", multipart_type, multipart_body, true},
      {"DELETE", "MULTIPART/FORM-DATA; boundary=\"XyZ\"", multipart_body, true},
  };
  for (const auto& c : cases) {
    Request request = FormRequest(c.method, "/p?f=query", c.content_type, c.body);
    // A body that is not read is no error, so parsing succeeds in every row.
    EXPECT_TRUE(ParseForm(request).ok()) << c.method << " " << c.content_type;
    EXPECT_TRUE(request.form_parsed);
    EXPECT_EQ(FormValue(request, "f"), c.body_read ? "body" : "query")
        << c.method << " " << c.content_type;
  }
}

TEST(ParseFormTest, BodyFieldsComeBeforeQueryFields) {
  Request request = FormRequest("POST", "/p?a=q1&only=q&a=q2", "application/x-www-form-urlencoded",
                                "a=b1&a=b2&empty=");
  // No ParseForm call comes first: FormValue parses the request itself when needed. The values of
  // a stand in the order b1, b2, q1, q2, and the first is returned.
  EXPECT_EQ(FormValue(request, "a"), "b1");
  EXPECT_EQ(FormValue(request, "only"), "q");
  EXPECT_EQ(FormValue(request, "empty"), "") << "an empty body field still hides the query";
  EXPECT_EQ(FormValue(request, "nothing"), "");
}

TEST(ParseFormTest, ParsesOnceAndKeepsItsError) {
  Request request =
      FormRequest("POST", "/p?x=1", "application/x-www-form-urlencoded", "a=%zz&token=secret");
  EXPECT_FALSE(ParseForm(request).ok());
  EXPECT_EQ(FormValue(request, "token"), "") << "a malformed body holds no fields";
  EXPECT_EQ(FormValue(request, "x"), "1") << "the query is still read";

  request.body = "token=changed";  // a second parse would see this
  EXPECT_FALSE(ParseForm(request).ok()) << "later calls report the same error";
  EXPECT_EQ(FormValue(request, "token"), "");

  // With no body at all, a bad escape in the query is enough to fail the parse.
  Request bad_query = FormRequest("GET", "/p?x=%", "", "");
  EXPECT_FALSE(ParseForm(bad_query).ok());
  EXPECT_EQ(FormValue(bad_query, "x"), "");
}

TEST(ParseFormTest, BrokenMultipartBodyHoldsNoFields) {
  // The closing "--B--" is missing, so the part f is discarded although its text arrived, and the
  // query value is used.
  Request request = FormRequest("POST", "/p?f=query", "multipart/form-data; boundary=B",
                                "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nbody");
  EXPECT_FALSE(ParseForm(request).ok());
  EXPECT_EQ(FormValue(request, "f"), "query");
}

}  // namespace
}  // namespace tovarel::http
