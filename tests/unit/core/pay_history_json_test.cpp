/*
 * Checks both directions of the payment JSON: decoding a posted confirmation and writing the list
 * of stored payments. Decoding is tested for tolerance towards keys and unknown members, for exact
 * amounts and for the wording of refusals. Writing is tested once against the literal text and
 * once by parsing the output with Boost.JSON and comparing it field by field with the records. The
 * tests build their UUIDs with Id and share nothing else but the constant kId.
 */
#include "models/pay_history_json.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <string>
#include <vector>

namespace tovarel {
namespace {

constexpr const char* kId = "6f1c2a4e-8b3d-4c5e-9a7f-0123456789ab";

// Dereferences the parse result unchecked, so it is only for literals known to be valid UUIDs.
Uuid Id(const char* text) { return *Uuid::Parse(text); }

TEST(DecodePostPayHistoryTest, ReadsTheFieldsWhateverTheLetterCaseOfTheKeys) {
  struct Case {
    std::string body;
    double amount;
    std::string mobile;
    std::optional<Uuid> id;
    std::optional<Uuid> user_id;
  };
  // The UUID may be in upper case, have a "urn:uuid:" prefix, stand in braces or lack its hyphens;
  // they all give the same Id. In the fourth body the first "id" is valid and the second is null,
  // so the null has to clear a value already read. Nested "amount2dp" and "mobile" hold types that
  // would be refused at the top level, which shows that they aren't decoded there.
  const Case cases[] = {
      {R"({"amount2dp":12.5,"mobile":"0712345678"})", 12.5, "0712345678", {}, {}},
      {R"({"AMOUNT2DP":7000,"Mobile":"+250 788","ID":"6F1C2A4E-8B3D-4C5E-9A7F-0123456789AB",
           "User_Id":null})",
       7000,
       "+250 788",
       Id(kId),
       {}},
      {R"({"id":"urn:uuid:6f1c2a4e-8b3d-4c5e-9a7f-0123456789ab",
           "user_id":"{6f1c2a4e-8b3d-4c5e-9a7f-0123456789ab}"})",
       0, "", Id(kId), Id(kId)},
      // A null number or text leaves the field empty; a later duplicate key wins.
      {R"({"amount2dp":null,"mobile":null,"id":"6f1c2a4e8b3d4c5e9a7f0123456789ab","id":null})",
       0,
       "",
       {},
       {}},
      // Unknown members are dropped whatever they hold, the known keys nested in them too.
      {R"({"extra":{"amount2dp":"x","id":[1]},"list":[true,{"mobile":5}],"n":1.5,"amount2dp":-3})",
       -3,
       "",
       {},
       {}},
      // Only the first value is read.
      {R"({"amount2dp":1}{"amount2dp":2} not JSON)", 1, "", {}, {}},
      {"  {}  ", 0, "", {}, {}},
  };
  for (const Case& c : cases) {
    auto decoded = DecodePostPayHistory(c.body);
    ASSERT_TRUE(decoded.ok()) << c.body << ": " << decoded.error().message();
    EXPECT_EQ(decoded->Amount, c.amount) << c.body;
    EXPECT_EQ(decoded->PayerMobile, c.mobile) << c.body;
    EXPECT_EQ(decoded->Id, c.id) << c.body;
    EXPECT_EQ(decoded->UserId, c.user_id) << c.body;
  }
}

// The amount is the double nearest to the decimal text, as a careful reader gives it; a reader
// that is off by one unit in the last place would change the stored amount.
TEST(DecodePostPayHistoryTest, KeepsTheAmountExactlyAsWritten) {
  // 9007199254740993 is 2^53 + 1, which no double can hold. It lies halfway between two doubles
  // and rounds to the even one, 9007199254740992.
  for (const char* text : {"12.5", "0.1", "19.99", "1234567.89", "3.228322e-68", "2.57e+252",
                           "7.7611476417202517e+143", "9007199254740993", "-0.000001"}) {
    auto decoded = DecodePostPayHistory(std::string(R"({"amount2dp":)") + text + "}");
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error().message();
    // EXPECT_EQ compares exactly. EXPECT_DOUBLE_EQ would accept a few units in the last place and
    // so hide the very error looked for here.
    EXPECT_EQ(decoded->Amount, std::strtod(text, nullptr)) << text;
  }
}

TEST(DecodePostPayHistoryTest, RefusesBodiesThatDoNotFitAConfirmation) {
  struct Case {
    std::string body;
    std::string message;  // a part of the error's text
  };
  // "nul" is broken JSON, whereas "null" is valid JSON of the wrong kind, and the messages keep
  // the two apart. A message names the key as the body spells it, hence "Amount2DP". 1e400 is
  // valid JSON too, but the largest double is about 1.8e308, and the decoder refuses it rather
  // than storing infinity. The short user_id lacks one digit in its last group.
  const Case cases[] = {
      {"", "invalid JSON"},
      {R"({"amount2dp":1)", "invalid JSON"},
      {R"({"amount2dp":1,})", "invalid JSON"},
      {"nul", "invalid JSON"},
      {"null", "expected a JSON object, found null"},
      {"[]", "expected a JSON object, found an array"},
      {"12.5", "expected a JSON object, found a number"},
      {R"("text")", "expected a JSON object, found a string"},
      {R"({"amount2dp":"12.5"})", "amount2dp: expected a number, found a string"},
      {R"({"Amount2DP":true})", "Amount2DP: expected a number, found true or false"},
      {R"({"amount2dp":1e400})", "amount2dp: 1e400 is out of range"},
      {R"({"amount2dp":-1e309})", "out of range"},
      {R"({"mobile":712345678})", "mobile: expected a string, found a number"},
      {R"({"mobile":{}})", "mobile: expected a string, found an object"},
      {R"({"id":"not-a-uuid"})", "id: not a UUID"},
      {R"({"user_id":"6f1c2a4e-8b3d-4c5e-9a7f-0123456789a"})", "user_id: not a UUID"},
      {R"({"user_id":5})", "user_id: expected UUID text, found a number"},
      {R"({"id":[]})", "id: expected UUID text, found an array"},
  };
  for (const Case& c : cases) {
    auto decoded = DecodePostPayHistory(c.body);
    ASSERT_FALSE(decoded.ok()) << c.body;
    EXPECT_NE(decoded.error().message().find(c.message), std::string::npos)
        << c.body << ": " << decoded.error().message();
  }
}

TEST(PayHistoryJsonTest, ListedPaymentIsWrittenWithItsDateAsTimeAndValid) {
  PayHistory item;
  item.Id = Id(kId);
  item.DateCreated = Timestamp::ParseRFC3339("2026-12-15T10:24:00.1234+02:00");
  item.Amount = 12.5;
  item.PayerMobile = "<0712>";
  item.Username = "ada@example.com";
  item.UserId = Id("00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(PayHistoriesJson({item}),
            R"([{"id":"6f1c2a4e-8b3d-4c5e-9a7f-0123456789ab",)"
            R"("date_created":{"Time":"2026-12-15T10:24:00.1234+02:00","Valid":true},)"
            R"("amount":12.5,"payer_mobile":"\u003c0712\u003e","username":"ada@example.com",)"
            R"("user_id":"00000000-0000-4000-8000-000000000001"}])");

  // A missing date still gives an object with both members; Valid is what marks the year-one time
  // as a filler.
  item.DateCreated.reset();
  const std::string json = PayHistoriesJson({item});
  EXPECT_NE(json.find(R"("date_created":{"Time":"0001-01-01T00:00:00Z","Valid":false})"),
            std::string::npos)
      << json;
}

// The listing is written straight to text; it must read back as the JSON of the same records,
// whatever bytes the stored text holds.
TEST(PayHistoryJsonTest, ListingReadsBackAsTheSameRecords) {
  PayHistory plain;
  plain.Id = Id(kId);
  plain.DateCreated = Timestamp::ParseRFC3339("0999-03-04T05:06:07-05:30");
  plain.Amount = 100;
  plain.PayerMobile = "+250 788 123";
  plain.Username = "ada@example.com";
  PayHistory awkward = plain;
  awkward.DateCreated.reset();
  awkward.Amount = -0.000001;
  // The NUL is appended as a character because a literal converted to a string would end there.
  awkward.PayerMobile = std::string("a\"b\\c\n\r\t\b\f<>&\x01\x1f\x7f") + '\0';
  awkward.Username = "Zoë 🙂 ünïcode";
  // The plain record stands on both sides of the awkward one, so anything carried over from one
  // record to the next would show in the third.
  const std::vector<PayHistory> items = {plain, awkward, plain};

  const std::string json = PayHistoriesJson(items);
  boost::system::error_code ec;
  const boost::json::value read = boost::json::parse(json, ec);
  ASSERT_FALSE(ec) << json;
  const auto& array = read.as_array();
  ASSERT_EQ(array.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& object = array[i].as_object();
    EXPECT_EQ(object.at("id").as_string(), items[i].Id.ToString());
    EXPECT_EQ(object.at("date_created").at("Valid").as_bool(), items[i].DateCreated.has_value());
    // The parser reads 100 as an integer and -0.000001 as a double; to_number converts either,
    // where as_double would throw on the integer.
    EXPECT_EQ(object.at("amount").to_number<double>(), items[i].Amount);
    EXPECT_EQ(object.at("payer_mobile").as_string(), items[i].PayerMobile);
    EXPECT_EQ(object.at("username").as_string(), items[i].Username);
    EXPECT_EQ(object.at("user_id").as_string(), items[i].UserId.ToString());
  }
  EXPECT_EQ(array[0].at("date_created").at("Time").as_string(), "0999-03-04T05:06:07-05:30");
  // Nothing that closes a script element or starts markup survives unescaped.
  EXPECT_EQ(json.find_first_of("<>&"), std::string::npos) << json;
  // No payments give an empty array, not null.
  EXPECT_EQ(PayHistoriesJson({}), "[]");
}

}  // namespace
}  // namespace tovarel
