/*
 * Feeds JSON texts to the user parser and checks the resulting record or the error message. The
 * three tests cover a full record with odd spelling, inputs that give an empty record, and bodies
 * that must fail.
 */
#include "models/user_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovarel {
namespace {

constexpr char kId[] = "6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab";

TEST(UserFromJsonTest, KeysMatchInAnyLetterCaseAndOnlyTheFirstValueCounts) {
  // The text after the first object is cut off in the middle and would not parse, so success shows
  // that reading stops at the end of the first value. The "urn:uuid:" prefix is dropped from the
  // id, a null status stays empty, and unknown keys are skipped with their nested values.
  auto user = UserFromJson(std::string(R"({"ID":"urn:uuid:)") + kId +
                           R"(","FirstName":"Ada","EMAIL":"ada@example.com","Password":"x",)"
                           R"("status":null,"unknown":[1,{"a":2}],"date_created":)"
                           R"("2026-12-15T10:24:00+01:00","Date_Modified":{"time":)"
                           R"("2026-12-16T00:00:00Z","VALID":true}} {"role":)");
  ASSERT_TRUE(user.ok()) << user.error().message();
  EXPECT_EQ(user->Id.ToString(), kId);
  EXPECT_EQ(user->FirstName, "Ada");
  EXPECT_EQ(user->Email, "ada@example.com");
  EXPECT_EQ(user->Password, "x");
  EXPECT_EQ(user->Status, "");
  EXPECT_EQ(user->DateCreated.ToRFC3339(), "2026-12-15T10:24:00+01:00");
  ASSERT_TRUE(user->DateModified.has_value());
  EXPECT_EQ(user->DateModified->ToRFC3339(), "2026-12-16T00:00:00Z");
  EXPECT_FALSE(user->OldPassword.has_value());
}

TEST(UserFromJsonTest, NullOrAnEmptyObjectGivesAnEmptyRecord) {
  // A modification date comes wrapped in an object with a validity flag; when the flag is false,
  // the field stays without a value.
  for (const char* body : {"null", "{}", " {\"date_modified\":{\"Valid\":false}} "}) {
    SCOPED_TRACE(body);
    auto user = UserFromJson(body);
    ASSERT_TRUE(user.ok()) << user.error().message();
    EXPECT_TRUE(user->Id.IsNil());
    EXPECT_FALSE(user->DateModified.has_value());
  }
}

// Messages are matched by part, so the parser may add context around them. A plain string is right
// for date_created but wrong for date_modified, which must be an object.
TEST(UserFromJsonTest, WrongTypesAndMalformedBodiesFail) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {R"({"id":)", "invalid JSON"},
      {"[]", "json: the body is not an object"},
      {"\"text\"", "json: the body is not an object"},
      {R"({"password":12345678})", "\"password\": expected a string"},
      {R"({"id":"not-an-id"})", "\"id\": expected a UUID"},
      {R"({"id":42})", "\"id\": expected a string"},
      {R"({"date_created":"yesterday"})", "\"date_created\": expected an RFC 3339 time"},
      {R"({"date_modified":"2026-12-16T00:00:00Z"})", "\"date_modified\": expected an object"},
      {R"({"email":true})", "\"email\": expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto user = UserFromJson(c.body);
    ASSERT_FALSE(user.ok());
    EXPECT_NE(user.error().message().find(c.error), std::string::npos) << user.error().message();
  }
}

}  // namespace
}  // namespace tovarel
