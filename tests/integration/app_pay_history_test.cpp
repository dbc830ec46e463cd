// The pay history through the assembled App over real sockets, against its SQLite file: a signed-in
// page confirms, lists and clears its user's payments as its script does.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "auth/session_store.hpp"
#include "support/app_fixture.hpp"
#include "support/browser.hpp"
#include "support/http_client.hpp"

namespace tovarel {
namespace {

using test::Account;
using test::Browser;
using test::Response;
using test::TestApp;

// Each test signs customers in through SignedInPage, which keeps one browser's cookies, and sends
// its requests to an App that the fixture builds afresh with the accounts of ada and bob. What was
// stored or cleared is judged from outside, by the replies and by what List returns afterwards,
// where a null listing stands for an empty history. The whole suite runs once per base path, so
// application paths go through TestApp::Path and are not used as bare literals. A page has to be
// constructed before any script request, because its constructor obtains the session and the CSRF
// cookie that Script sends back.
constexpr const char* kPassword = "correct horse 1";
// Replies are compared with these texts byte for byte, so the order of the keys and the closing
// newline are part of what the tests fix.
constexpr const char* kSaved =
    "{\"success\":true,\"message\":\"Pay history saved successfully\"}\n";
constexpr const char* kCleared =
    "{\"success\":true,\"message\":\"Pay histories deleted successfully\"}\n";

// A signed-in customer's home page and the requests its script makes: each carries the
// "X-Requested-With" header and the token of the "csrf_token" cookie in "X-CSRF-Token".
class SignedInPage {
 public:
  // Both steps are needed: the sign-in gives the session cookie, and the visit to the home page
  // gives the csrf_token cookie that Script reads. A failure throws because a constructor cannot
  // use the ASSERT macros; GoogleTest reports the exception as a failure of the running test.
  SignedInPage(TestApp& app, const std::string& email) : app_(app), browser_(app.port()) {
    const Response signed_in = browser_.SignIn(app.Path("/auth/login"), email, kPassword);
    if (signed_in.status != 303) throw std::runtime_error("sign-in answered " + signed_in.body);
    if (browser_.Get(app.Path("/customer/home")).status != 200) {
      throw std::runtime_error("no home page");
    }
  }

  Response Script(const std::string& method, const std::string& suffix,
                  const std::string& body = {}) {
    // The token is read from the cookie jar at each call, so a cookie replaced between two
    // requests is followed. The dereference relies on the constructor having loaded the home page.
    return Script(method, suffix, body, *browser_.cookie("csrf_token"));
  }
  // Taking the token as an argument lets a test send a header that disagrees with the cookie,
  // which the browser still sends unchanged.
  Response Script(const std::string& method, const std::string& suffix, const std::string& body,
                  const std::string& token) {
    http::Headers headers;
    headers.Set("X-Requested-With", "XMLHttpRequest");
    headers.Set("X-CSRF-Token", token);
    // An empty body goes out without a content type, so Confirm("") tests a request that has
    // neither.
    if (!body.empty()) headers.Set("Content-Type", "application/json");
    return browser_.Send(method, app_.Path(suffix), body, std::move(headers));
  }

  Response Confirm(const std::string& body) {
    return Script("POST", "/admin/confirm-payment", body);
  }
  Response Clear() { return Script("DELETE", "/admin/delete-all-histories"); }
  // The listing, parsed; fails the test when it is not a 200 JSON reply.
  boost::json::value List() {
    // The expectations below do not end the function: a reply with the wrong status is recorded
    // and still parsed, and parse throws if the text is not JSON.
    const Response listed = Script("GET", "/admin/get-pay-histories");
    EXPECT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.headers.GetOr("Content-Type"), "application/json");
    EXPECT_EQ(listed.body.back(), '\n');
    return boost::json::parse(listed.body);
  }

  // Gives access to the live cookie jar, so a cookie set through it is used by the next Script
  // call.
  Browser& browser() { return browser_; }

 private:
  // Held by reference, so the App must outlive the page; the tests keep the App in the fixture and
  // the pages as locals.
  TestApp& app_;
  Browser browser_;
};

class AppPayHistoryTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The test parameter is the base path, empty for an App served at the root.
  AppPayHistoryTest() : app_(test::TestAppOptions{.base_path = GetParam()}) {
    ada_ = app_.CreateAccount(Account{.email = "ada@example.com", .password = kPassword});
    bob_ = app_.CreateAccount(Account{.email = "bob@example.com", .password = kPassword});
  }

  std::string Path(const std::string& suffix) const { return app_.Path(suffix); }

  TestApp app_;
  User ada_, bob_;
};

TEST_P(AppPayHistoryTest, ConfirmationsAreStoredUnderTheSessionUserWithNewIds) {
  SignedInPage ada(app_, ada_.Email);
  SignedInPage bob(app_, bob_.Email);
  EXPECT_TRUE(ada.List().is_null()) << "a user without payments lists null";

  // The same body twice, naming bob and an id of its own: two rows of ada's, two new ids.
  const std::string named_id = "6f1c2a4e-8b3d-4c5e-9a7f-0123456789ab";
  // The keys user_id and id are well formed but must have no effect: the rows have to come out
  // under ada's id and with ids other than named_id.
  const std::string body = R"({"amount2dp":12.5,"mobile":"0712345678","user_id":")" +
                           bob_.Id.ToString() + R"(","id":")" + named_id + R"("})";
  for (int i = 0; i < 2; ++i) {
    const Response saved = ada.Confirm(body);
    EXPECT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.headers.GetOr("Content-Type"), "application/json");
    EXPECT_EQ(saved.body, kSaved);
  }
  // The keys differ in letter case from the ones above, and the amount still has to arrive as 7000
  // in the listing, so key matching ignores case.
  ASSERT_EQ(ada.Confirm(R"({"Amount2DP":7000,"MOBILE":"0787654321"})").status, 200);

  const boost::json::value listed = ada.List();
  ASSERT_TRUE(listed.is_array()) << listed;
  const boost::json::array& rows = listed.as_array();
  ASSERT_EQ(rows.size(), 3u);
  // Boost.JSON does not treat an integer and a double as equal, so this also requires the listing
  // to write 7000 without a fraction or exponent.
  EXPECT_EQ(rows[0].at("amount"), 7000) << "newest first";
  std::vector<std::string> ids;
  for (const boost::json::value& row : rows) {
    ids.emplace_back(row.at("id").as_string());
    EXPECT_EQ(row.at("user_id").as_string(), ada_.Id.ToString());
    EXPECT_EQ(row.at("username").as_string(), "ada@example.com");
    EXPECT_EQ(row.at("date_created").at("Valid"), true);
    EXPECT_NE(Uuid::Parse(row.at("id").as_string()), std::nullopt);
  }
  // With the 7000 row first, rows 1 and 2 are the two that came from the identical body; sending
  // it again makes a second payment and is not merged with the first.
  EXPECT_NE(ids[1], ids[2]);
  for (const std::string& id : ids) EXPECT_NE(id, named_id);
  // The amount as it was sent, in the listing's own text.
  const std::string text = ada.Script("GET", "/admin/get-pay-histories").body;
  // Searching the raw text fixes what parsing would hide: 12.5 is written exactly so, and
  // payer_mobile, the listing's name for the submitted mobile, follows it directly.
  EXPECT_NE(text.find(R"("amount":12.5,"payer_mobile":"0712345678")"), std::string::npos) << text;

  EXPECT_TRUE(bob.List().is_null()) << "bob's listing shows none of the rows that named him";
}

TEST_P(AppPayHistoryTest, BodiesThatAreNotAConfirmationStoreNothing) {
  SignedInPage ada(app_, ada_.Email);
  // The cases go from no JSON at all, through JSON that is not an object, to single fields of the
  // wrong kind. An id or user_id that would be ignored when well formed still has to have the
  // right form, and 1e999 is valid JSON syntax but beyond the range of a double.
  for (const std::string body :
       {"", "not JSON", "null", "[]", R"({"amount2dp":"12.5","mobile":"0712"})",
        R"({"amount2dp":12.5,"id":"not-a-uuid"})", R"({"amount2dp":12.5,"user_id":42})",
        R"({"amount2dp":1e999,"mobile":"0712"})", R"({"amount2dp":12.5,"mobile":712})"}) {
    const Response refused = ada.Confirm(body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.headers.GetOr("Content-Type"), "application/json") << body;
    // A refusal is a bare JSON string, not an object with success and message as in kSaved.
    const boost::json::value message = boost::json::parse(refused.body);
    EXPECT_TRUE(message.is_string() && !message.as_string().empty()) << body << " " << refused.body;
  }
  EXPECT_TRUE(ada.List().is_null());
}

TEST_P(AppPayHistoryTest, ClearingEmptiesOneUsersHistoryOnly) {
  SignedInPage ada(app_, ada_.Email);
  SignedInPage bob(app_, bob_.Email);
  ASSERT_EQ(ada.Confirm(R"({"amount2dp":1,"mobile":"a"})").status, 200);
  ASSERT_EQ(ada.Confirm(R"({"amount2dp":2,"mobile":"a"})").status, 200);
  ASSERT_EQ(bob.Confirm(R"({"amount2dp":3,"mobile":"b"})").status, 200);

  const Response cleared = ada.Clear();
  EXPECT_EQ(cleared.status, 200);
  EXPECT_EQ(cleared.body, kCleared);
  EXPECT_TRUE(ada.List().is_null());
  // Bob's single row shows that the deletion was limited to the session's user.
  const boost::json::value kept = bob.List();
  ASSERT_TRUE(kept.is_array());
  EXPECT_EQ(kept.as_array().size(), 1u);

  EXPECT_EQ(ada.Clear().body, kCleared) << "clearing an empty history succeeds";
}

TEST_P(AppPayHistoryTest, EachRouteAnswersOnlyItsMethod) {
  SignedInPage ada(app_, ada_.Email);
  // The requests carry a valid session and token, so the 405 comes from the method check and not
  // from one of the guards.
  for (const auto& [method, suffix] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/admin/confirm-payment"},
                                                        {"PUT", "/admin/confirm-payment"},
                                                        {"DELETE", "/admin/confirm-payment"},
                                                        {"GET", "/admin/delete-all-histories"},
                                                        {"POST", "/admin/delete-all-histories"}}) {
    const Response refused = ada.Script(method, suffix, R"({"amount2dp":1})");
    EXPECT_EQ(refused.status, 405) << method << " " << suffix;
    EXPECT_EQ(refused.body, "Method Not Allowed\n") << method << " " << suffix;
  }
  EXPECT_TRUE(ada.List().is_null());

  // The listing takes any method.
  ASSERT_EQ(ada.Confirm(R"({"amount2dp":1})").status, 200);
  // The POST reply must equal the GET reply byte for byte, and the row in it was accepted without
  // a mobile.
  const Response posted = ada.Script("POST", "/admin/get-pay-histories");
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, ada.Script("GET", "/admin/get-pay-histories").body);
}

TEST_P(AppPayHistoryTest, TheGuardsStandInFrontOfEveryRoute) {
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/admin/get-pay-histories"},
      {"POST", "/admin/confirm-payment"},
      {"DELETE", "/admin/delete-all-histories"}};
  // Without a session: 401 for a script, the staff sign-in page for a browser.
  Browser stranger(app_.port());
  for (const auto& [method, suffix] : routes) {
    http::Headers script;
    script.Set("X-Requested-With", "XMLHttpRequest");
    // The X-Requested-With header alone decides the form of the refusal: the same request without
    // it, sent next, is redirected.
    const Response refused = stranger.Send(method, Path(suffix), R"({"amount2dp":1})", script);
    EXPECT_EQ(refused.status, 401) << suffix;
    EXPECT_EQ(refused.body, "Unauthorized\n") << suffix;
    const Response page = stranger.Send(method, Path(suffix), R"({"amount2dp":1})");
    EXPECT_EQ(page.status, 303) << suffix;
    EXPECT_EQ(page.headers.GetOr("Location"), Path("/auth/admin-login")) << suffix;
  }

  // With a session and a token that is not the cookie's: 403 on the unsafe methods.
  SignedInPage ada(app_, ada_.Email);
  // One known row makes both kinds of damage visible: a confirmation that slipped through would
  // give two rows, a deletion would give a null listing.
  ASSERT_EQ(ada.Confirm(R"({"amount2dp":5,"mobile":"kept"})").status, 200);
  std::string wrong = *ada.browser().cookie("csrf_token");
  // Changing only the last character keeps the length and guarantees a difference: a token ending
  // in A then ends in B, and any other ending becomes A.
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  for (const std::string& token : {wrong, std::string()}) {
    for (const auto& [method, suffix] : routes) {
      if (method == "GET") continue;
      const Response refused = ada.Script(method, suffix, R"({"amount2dp":9})", token);
      EXPECT_EQ(refused.status, 403) << suffix;
      EXPECT_EQ(refused.body, "Invalid CSRF token\n") << suffix;
    }
  }
  const boost::json::value kept = ada.List();
  ASSERT_TRUE(kept.is_array());
  ASSERT_EQ(kept.as_array().size(), 1u) << "nothing stored, nothing cleared";
  EXPECT_EQ(kept.as_array()[0].at("payer_mobile").as_string(), "kept");
}

// Sessions that sign-in never makes, put straight into the table: the handlers' own answers.
TEST_P(AppPayHistoryTest, SessionsWithoutAStorableUserAreRefusedByTheHandlers) {
  SignedInPage page(app_, ada_.Email);  // for a CSRF cookie; its session is replaced below
  // Stores a session under a fresh id and points the page's cookie at it. Expiry is counted from
  // the App's own clock, and the CSRF cookie stays, so requests pass the guards and reach the
  // handlers.
  const auto plant = [&](const std::string& user_id) {
    const std::string id = randomID();
    Session session;
    session.UserId = user_id;
    session.Username = "ghost";
    session.Role = "User";
    session.Expires = app_.clock().Now() + SessionDuration;
    EXPECT_TRUE(app_.app().sessions().Set(id, session));
    page.browser().set_cookie("session_id", id);
  };

  plant("not-a-uuid");
  // The three handlers answer the same bad id differently: the listing with a plain-text 500, the
  // other two with JSON whose messages differ in the spelling of "ID" and "Id".
  Response listed = page.Script("GET", "/admin/get-pay-histories");
  EXPECT_EQ(listed.status, 500);
  EXPECT_EQ(listed.body, "Internal Server Error\n");
  EXPECT_EQ(page.Confirm(R"({"amount2dp":1})").body,
            "{\"success\":false,\"message\":\"Invalid User ID\"}\n");
  const Response not_cleared = page.Clear();
  EXPECT_EQ(not_cleared.status, 400);
  EXPECT_EQ(not_cleared.body, "{\"success\":false,\"message\":\"Invalid user Id\"}\n");

  // A user id without an account: the store refuses the row.
  plant(Uuid::NewRandom().ToString());
  const Response not_saved = page.Confirm(R"({"amount2dp":1,"mobile":"x"})");
  EXPECT_EQ(not_saved.status, 400);
  EXPECT_EQ(not_saved.body, "{\"success\":false,\"message\":\"Failed to save pay history\"}\n");
  // A well-formed id without an account is no error for the listing, which is simply empty.
  EXPECT_TRUE(page.List().is_null());
}

// GoogleTest allows neither empty names nor slashes in them, so "" becomes Root and "/Tovarel"
// loses its first character.
INSTANTIATE_TEST_SUITE_P(BasePaths, AppPayHistoryTest, ::testing::Values("", "/Tovarel"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param.empty() ? std::string("Root") : info.param.substr(1);
                         });

}  // namespace
}  // namespace tovarel
