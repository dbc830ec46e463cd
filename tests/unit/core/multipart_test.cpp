/*
 * Feeds literal Content-Type values and request bodies to the form-data parser and compares the
 * outcome with tables of expected values. MultipartBoundary is checked first, since ParseMultipart
 * gets the same kind of header value and needs the boundary from it to split the body. The body
 * tests then go from a full browser-like form through odd but accepted shapes and skipped parts to
 * bodies refused as a whole. ParseMediaType, which reads the "value; name=value" syntax found in
 * these headers, comes last. The tests share no state beyond the Field helper, so they can run in
 * any order.
 */
#include "http/multipart.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/form.hpp"
#include "http/media_type.hpp"

namespace tovarel::http {
namespace {

// Builds a part from its header line, the blank line and the value, with no boundary and no line
// end after the value. The caller adds "\r\n--boundary" itself, because that CR LF belongs to the
// delimiter and not to the value.
std::string Field(std::string_view name, std::string_view value) {
  return "Content-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" +
         std::string(value);
}

TEST(MultipartBoundaryTest, FromContentType) {
  struct Case {
    std::string content_type;
    std::string boundary;  // empty: an error
  };
  // Parameter names match in any letter case while the boundary keeps its own, and quotes are
  // taken off, so a quoted boundary may hold a space or a colon. A boundary may have at most 70
  // characters, hence the refusal of 71. A line break is refused even inside quotes, since a
  // delimiter has to fit on one line.
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=abc123", "abc123"},
      {"multipart/form-data; boundary=\"a b:c\"", "a b:c"},
      {"Multipart/Form-Data;BOUNDARY=abc; charset=utf-8", "abc"},
      {"multipart/form-data; charset=utf-8; boundary=----WebKitFormBoundary7MA4YWxk",
       "----WebKitFormBoundary7MA4YWxk"},
      {"multipart/form-data", ""},
      {"multipart/form-data; boundary=", ""},
      {"multipart/form-data; boundary=\"\"", ""},
      {"multipart/form-data; boundary=\"unterminated", ""},
      {"multipart/form-data; boundary=" + std::string(71, 'x'), ""},
      {"multipart/form-data; boundary=\"a\r\nb\"", ""},
      {"multipart/mixed; boundary=abc", ""},
      {"text/plain; boundary=abc", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto boundary = MultipartBoundary(c.content_type);
    if (c.boundary.empty()) {
      EXPECT_FALSE(boundary.ok()) << c.content_type;
    } else {
      ASSERT_TRUE(boundary.ok()) << c.content_type << ": " << boundary.error().message();
      EXPECT_EQ(*boundary, c.boundary);
    }
  }
}

TEST(ParseMultipartTest, FieldsAndFilesOfABrowserBody) {
  // The upload holds what could mislead a scanner: a line that starts with the delimiter but goes
  // on with "X", line breaks, and a NUL byte. The explicit length is needed because a string built
  // from the bare literal would stop at the NUL.
  const std::string body =
      "This preamble is ignored.\r\n"
      "--B0undary\r\n" +
      Field("csrf_token", "tok") +
      "\r\n"
      "--B0undary\r\n"
      "Content-Disposition: form-data; name=\"upload\"; filename=\"a.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n" +
      std::string("line1\r\n--B0undaryX not a boundary\r\n\0binary\r\n", 43) +
      "\r\n"
      "--B0undary\r\n" +
      Field("csrf_token", "second") +
      "\r\n"
      "--B0undary\r\n" +
      Field("empty", "") +
      "\r\n"
      "--B0undary--\r\n"
      "epilogue --B0undary\r\n";
  auto form = ParseMultipart("multipart/form-data; boundary=B0undary", body);
  ASSERT_TRUE(form.ok()) << form.error().message();
  // A repeated name keeps its values in body order rather than the last one replacing the first.
  EXPECT_EQ(*form->Values("csrf_token"), (std::vector<std::string>{"tok", "second"}));
  EXPECT_EQ(form->Get("upload"),
            std::string("line1\r\n--B0undaryX not a boundary\r\n\0binary\r\n", 43));
  // Has tells an empty field from an absent one; Get gives "" for both.
  EXPECT_TRUE(form->Has("empty"));
  EXPECT_EQ(form->Get("empty"), "");
}

TEST(ParseMultipartTest, TolerantShapes) {
  struct Case {
    const char* label;
    std::string body;
    std::string value_of_f;
  };
  // In "value ending in CR LF" the body holds "v\r\n\r\n--b--": only the last CR LF goes with the
  // delimiter, so "v\r\n" is left. The escaped name is f followed by a quote, a different field,
  // so its "q" must not turn up under f. In the last two cases no part is opened, and "" is what
  // Get gives for a missing name.
  const std::vector<Case> cases = {
      {"bare LF line ends", "--b\nContent-Disposition: form-data; name=f\n\nv\n--b--\n", "v"},
      {"padding after boundary", "--b  \r\n" + Field("f", "v") + "\r\n--b--", "v"},
      {"no headers part then field",
       "--b\r\n\r\nanonymous\r\n--b\r\n" + Field("f", "v") + "\r\n--b--", "v"},
      {"value ending in CR LF", "--b\r\n" + Field("f", "v\r\n") + "\r\n--b--", "v\r\n"},
      {"dash dash inside value", "--b\r\n" + Field("f", "--b-") + "\r\n--b--", "--b-"},
      {"quoted name with escape",
       "--b\r\nContent-Disposition: form-data; name=\"f\\\"\"\r\n\r\nq\r\n--b\r\n" +
           Field("f", "v") + "\r\n--b--",
       "v"},
      {"header names in any case",
       "--b\r\ncontent-disposition: FORM-DATA; NAME=\"f\"\r\n\r\nv\r\n--b--", "v"},
      {"only a closing boundary", "--b--\r\n", ""},
      {"boundary inside a line is preamble", "x--b\r\n" + Field("f", "v") + "\r\n--b--", ""},
  };
  for (const auto& c : cases) {
    auto form = ParseMultipart("multipart/form-data; boundary=b", c.body);
    ASSERT_TRUE(form.ok()) << c.label << ": " << form.error().message();
    EXPECT_EQ(form->Get("f"), c.value_of_f) << c.label;
  }
}

// A part without a usable name is dropped without failing the form. The five parts lack, in turn,
// the form-data type, a name, a non-empty name, a closing quote and the disposition header itself.
TEST(ParseMultipartTest, PartsThatAreNotNamedFormFieldsAreSkipped) {
  const std::string body =
      "--b\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n"
      "--b\r\nContent-Disposition: form-data\r\n\r\nx\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"\"\r\n\r\nx\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"unterminated\r\n\r\nx\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n"
      "--b--";
  auto form = ParseMultipart("multipart/form-data; boundary=b", body);
  ASSERT_TRUE(form.ok()) << form.error().message();
  EXPECT_TRUE(form->empty());
}

// A body counts as complete only with a closing boundary at the start of a line. In "v--b--" the
// dashes are still part of the value, so the form never ends and is refused like one cut off in
// transit.
TEST(ParseMultipartTest, MalformedBodiesAreErrors) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty body", ""},
      {"no boundary at all", "just text"},
      {"missing closing boundary", "--b\r\n" + Field("f", "v")},
      {"missing closing after a part",
       "--b\r\n" + Field("f", "v") + "\r\n--b\r\n" + Field("g", "w")},
      {"closing boundary not on its own line", "--b\r\n" + Field("f", "v--b--")},
      {"headers cut short", "--b\r\nContent-Disposition: form-data; name=\"f\""},
      {"header without colon", "--b\r\nnot a header\r\n\r\nv\r\n--b--"},
      {"boundary followed by junk only", "--bjunk"},
  };
  for (const auto& [label, body] : cases) {
    EXPECT_FALSE(ParseMultipart("multipart/form-data; boundary=b", body).ok()) << label;
  }
}

TEST(MediaTypeTest, ParametersAndErrors) {
  // The semicolon inside the quotes belongs to the name, and the one at the end adds no parameter.
  // The media type comes back in lower case.
  auto media = ParseMediaType(" Form-Data ; name=\"a;b\" ; filename=x.txt;");
  ASSERT_TRUE(media.has_value());
  EXPECT_EQ(media->value, "form-data");
  EXPECT_EQ(media->params.at("name"), "a;b");
  EXPECT_EQ(media->params.at("filename"), "x.txt");

  // "a; b=1; B=2" fails because names are compared without letter case, which makes B a duplicate
  // of b. "a; b=1 c" fails on the text left after an unquoted value.
  for (const char* bad :
       {"", "  ", "a; b", "a; =c", "a; b=", "a; b=\"c", "a; b=1; B=2", "a; b=1 c"}) {
    EXPECT_FALSE(ParseMediaType(bad).has_value()) << bad;
  }
  EXPECT_EQ(BareMediaType(" Text/HTML ; charset=utf-8"), "text/html");
}

}  // namespace
}  // namespace tovarel::http
