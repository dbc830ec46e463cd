/*
 * Checks the JSON text sent to clients, from single values up to whole responses. EncodeJson turns
 * a value into compact text, SortedJsonObject puts a map into a fixed order first, and
 * JsonResponse writes status, headers and body to a ResponseWriter. ApiResponse is converted with
 * value_from before it takes the same path. Expected texts are compared exactly, so spacing,
 * member order and escapes all matter.
 */
#include "http/json_response.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "models/api_response.hpp"

namespace tovarel::http {
namespace {

TEST(JsonResponseTest, WritesCompactJsonWithStatusAndContentType) {
  ResponseWriter w;
  JsonResponse(w, 403, boost::json::object{{"message", "Forbidden: Admins only"}});

  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.headers().GetOr("Content-Type"), "application/json");
  EXPECT_EQ(w.headers().GetOr("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.headers().GetOr("X-Frame-Options"), "DENY");
  // The newline at the end comes from JsonResponse; EncodeJson returns its text without one.
  EXPECT_EQ(w.body(), "{\"message\":\"Forbidden: Admins only\"}\n");
}

TEST(JsonResponseTest, NestedValuesStayCompactAndInInsertionOrder) {
  boost::json::object record;
  record["zeta"] = 1;
  record["alpha"] = boost::json::array{true, nullptr, "x y"};
  record["mid"] = boost::json::object{{"b", 2}, {"a", 1.5}};

  EXPECT_EQ(EncodeJson(record), R"({"zeta":1,"alpha":[true,null,"x y"],"mid":{"b":2,"a":1.5}})");
}

TEST(JsonResponseTest, NumbersAreWrittenInTheirShortestPlainForm) {
  struct Case {
    boost::json::value input;
    std::string expected;
  };
  // JSON has no infinity, so it is written as null. The integer -9007199254740993 is one beyond
  // what a double holds exactly (2^53 = 9007199254740992), and the last row is the largest uint64,
  // so either would change if integers passed through double.
  const Case cases[] = {
      {12.5, "12.5"},
      {100.0, "100"},
      {0.1, "0.1"},
      {-0.25, "-0.25"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::int64_t{-9007199254740993}, "-9007199254740993"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeJson(c.input), c.expected);
  }
  // The shortest form still reads back as the very same double.
  for (double number : {0.1 + 0.2, 1.0 / 3.0, 5e-324, 123456789.123}) {
    // Exact equality is intended: a writer that cut digits would return a neighbouring double for
    // 0.1 + 0.2.
    EXPECT_EQ(boost::json::parse(EncodeJson(number)).to_number<double>(), number);
  }
}

TEST(JsonResponseTest, EscapesHtmlSignificantCharactersInKeysAndValues) {
  struct Case {
    boost::json::value input;
    std::string expected;
  };
  const Case cases[] = {
      {boost::json::value("<script>alert(1)</script>"),
       R"("\u003cscript\u003ealert(1)\u003c/script\u003e")"},
      {boost::json::value("Tom & Jerry"), R"("Tom \u0026 Jerry")"},
      {boost::json::object{{"<k>", "a\"b\\c"}}, R"({"\u003ck\u003e":"a\"b\\c"})"},
      {boost::json::value("line\nbreak\u0001\x7f"), "\"line\\nbreak\\u0001\x7f\""},
      {boost::json::value("café ✓"), "\"café ✓\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeJson(c.input), c.expected) << c.expected;
  }
}

TEST(JsonResponseTest, MapsAreWrittenInKeyOrder) {
  const std::unordered_map<std::string, int> unordered{
      {"delta", 4}, {"alpha", 1}, {"charlie", 3}, {"bravo", 2}, {"Zulu", 0}};
  const std::map<std::string, std::string> ordered{{"b", "2"}, {"a", "1"}};

  // Order is by byte value, so "Zulu" comes before "alpha": "Z" is 0x5A and "a" is 0x61.
  EXPECT_EQ(EncodeJson(SortedJsonObject(unordered)),
            R"({"Zulu":0,"alpha":1,"bravo":2,"charlie":3,"delta":4})");
  EXPECT_EQ(EncodeJson(SortedJsonObject(ordered)), R"({"a":"1","b":"2"})");
}

TEST(ApiResponseTest, DataIsLeftOutWhenAbsentAndKeptWhenSet) {
  // An empty optional drops the member, while a JSON null is a value that was set and stays as
  // "data":null. Clients can tell the two apart.
  const ApiResponse without{false, "", std::nullopt};
  EXPECT_EQ(EncodeJson(boost::json::value_from(without)), R"({"success":false,"message":""})");

  const ApiResponse with_null{true, "ok", boost::json::value()};
  EXPECT_EQ(EncodeJson(boost::json::value_from(with_null)),
            R"({"success":true,"message":"ok","data":null})");

  ResponseWriter w;
  const ApiResponse with_list{true, "<done>", boost::json::array{1, 2}};
  JsonResponse(w, 200, boost::json::value_from(with_list));
  EXPECT_EQ(w.body(), "{\"success\":true,\"message\":\"\\u003cdone\\u003e\",\"data\":[1,2]}\n");
}

}  // namespace
}  // namespace tovarel::http
