// The user list and login log routes of the assembled App over real sockets, on a real SQLite
// file: the pages, the JSON forms of the two lists, and who may read which login log.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cctype>
#include <string>
#include <vector>

#include "auth/session_store.hpp"
#include "database/database.hpp"
#include "repositories/user_db.hpp"
#include "support/app_fixture.hpp"
#include "support/browser.hpp"

namespace tovarel {
namespace {

using test::Account;
using test::Browser;
using test::PageTitle;
using test::Response;
using test::TestApp;

// MakeAccount stores this password and SignIn sends it, so one constant keeps every account able
// to sign in.
constexpr const char* kPassword = "Secret12!";

// A page script's request.
http::Headers Script() {
  http::Headers headers;
  headers.Set("X-Requested-With", "XMLHttpRequest");
  return headers;
}

// Boost.JSON objects iterate in insertion order and the parser keeps the order of the text, so
// comparing the result with a vector checks the order of the members as well as their names.
std::vector<std::string> Keys(const boost::json::object& object) {
  std::vector<std::string> keys;
  for (const auto& entry : object) keys.emplace_back(entry.key());
  return keys;
}

// Returns the raw text between the quotes after the first name=" in the page, without decoding
// entities: data-role="SA" gives SA. A missing attribute and an empty one both give an empty
// string. The search is plain text, so a short name would also match the tail of a longer one, as
// role does in data-role; callers pass the full name.
std::string Attribute(const std::string& page, const std::string& name) {
  const std::string marker = name + "=\"";
  const auto at = page.find(marker);
  if (at == std::string::npos) return {};
  const auto begin = at + marker.size();
  return page.substr(begin, page.find('"', begin) - begin);
}

// The parameter is the base path the App is mounted under. GoogleTest builds a new fixture for
// every test and parameter, so each run starts with its own TestApp and creates the accounts it
// needs.
class AppUserListsTest : public ::testing::TestWithParam<std::string> {
 protected:
  AppUserListsTest() : app_(test::TestAppOptions{.base_path = GetParam()}) {}

  // The suffix must start with a slash: "/admin/home" stays as it is under the empty base path and
  // becomes "/Tovarel/admin/home" under the other.
  std::string Path(const std::string& suffix) const { return GetParam() + suffix; }

  // The returned User supplies the Id that tests compare with the JSON and put into login log
  // queries.
  User MakeAccount(const std::string& email, const std::string& role, const std::string& first,
                   const std::string& last) {
    return app_.CreateAccount(Account{.email = email,
                                      .password = kPassword,
                                      .role = role,
                                      .first_name = first,
                                      .last_name = last});
  }

  // Signs the browser in through the staff sign-in page.
  void SignIn(Browser& browser, const std::string& email) {
    const Response reply = browser.SignIn(Path("/auth/admin-login"), email, kPassword);
    // A fatal assertion needs a void function and returns from this helper only; the calling test
    // records the failure and runs on, so its later checks may fail as a consequence.
    ASSERT_EQ(reply.status, 303) << reply.body;
  }

  std::string LogsOf(const User& user) const {
    return Path("/admin/get-login-logs?id=" + user.Id.ToString());
  }

  // Browsers are locals of the test bodies, so they are destroyed before the App they talk to.
  TestApp app_;
};

TEST_P(AppUserListsTest, AllUsersInTheirJsonFormWithoutPasswords) {
  const User root = MakeAccount("root@example.com", "SA", "Root", "Admin");
  const User ada = MakeAccount("ada@example.com", "User", "Ada", "Lovelace");
  // The repository works on the App's own database, so the status change reaches the next request
  // without going through a route.
  auto repo = NewUserDBRepo(app_.app().database());
  ASSERT_TRUE(repo->UpdateUserStatus(ada.Id, "Pending").ok());  // stamps DateModified
  Browser browser(app_.port());
  SignIn(browser, "root@example.com");

  const Response reply = browser.Get(Path("/admin/get-all-user"), Script());
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.headers.GetOr("Content-Type"), "application/json");
  EXPECT_EQ(reply.body.back(), '\n');
  // Searches the whole body, so the word is caught as a member name or inside a value, though only
  // in lower case.
  EXPECT_EQ(reply.body.find("password"), std::string::npos) << reply.body;
  // "$2b$" opens a bcrypt hash, so this catches a hash that leaks under some other member name.
  EXPECT_EQ(reply.body.find("$2b$"), std::string::npos) << reply.body;

  const boost::json::object body = boost::json::parse(reply.body).as_object();
  EXPECT_EQ(Keys(body), std::vector<std::string>{"data"});
  const boost::json::array& data = body.at("data").as_array();
  ASSERT_EQ(data.size(), 2u);

  const boost::json::object& first = data[0].as_object();
  EXPECT_EQ(Keys(first),
            (std::vector<std::string>{"id", "date_created", "date_modified", "username", "role",
                                      "firstname", "lastname", "email", "status"}));
  EXPECT_EQ(first.at("id").as_string(), root.Id.ToString());
  EXPECT_TRUE(Timestamp::ParseRFC3339(first.at("date_created").as_string().c_str()));
  // Root was never updated. The unset date is still an object, with the zero time and Valid false,
  // not a JSON null; Ada's entry below shows the set form.
  EXPECT_EQ(boost::json::serialize(first.at("date_modified")),
            R"({"Time":"0001-01-01T00:00:00Z","Valid":false})");
  EXPECT_EQ(first.at("username").as_string(), "root@example.com");
  EXPECT_EQ(first.at("role").as_string(), "SA");
  EXPECT_EQ(first.at("firstname").as_string(), "Root");
  EXPECT_EQ(first.at("lastname").as_string(), "Admin");
  EXPECT_EQ(first.at("email").as_string(), "root@example.com");
  EXPECT_EQ(first.at("status").as_string(), "Active");

  const boost::json::object& second = data[1].as_object();
  EXPECT_EQ(second.at("id").as_string(), ada.Id.ToString());
  EXPECT_EQ(second.at("status").as_string(), "Pending");
  const boost::json::object& modified = second.at("date_modified").as_object();
  EXPECT_EQ(Keys(modified), (std::vector<std::string>{"Time", "Valid"}));
  EXPECT_TRUE(modified.at("Valid").as_bool());
  EXPECT_TRUE(Timestamp::ParseRFC3339(modified.at("Time").as_string().c_str()));
}

TEST_P(AppUserListsTest, EmptyListsAreNull) {
  // A super administrator's session whose account is not (or no longer) stored.
  const Uuid ghost = Uuid::NewRandom();
  // Puts the session straight into the store, bypassing sign-in, so neither a user nor a log entry
  // exists. The key must equal the session_id cookie set below, and the expiry is counted from the
  // App's own clock so that the session is live by that clock.
  ASSERT_TRUE(app_.app().sessions().Set(std::string(64, 'a'),
                                        Session{.UserId = ghost.ToString(),
                                                .Username = "ghost@example.com",
                                                .Role = "SA",
                                                .Expires = app_.clock().Now() + SessionDuration,
                                                .GroupId = ""}));
  Browser browser(app_.port());
  browser.set_cookie("session_id", std::string(64, 'a'));

  const Response users = browser.Get(Path("/admin/get-all-user"));
  EXPECT_EQ(users.status, 200);
  // An empty list is written as null, not as [], and a page script has to cope with both null and
  // an array.
  EXPECT_EQ(users.body, "{\"data\":null}\n");

  const Response logs = browser.Get(Path("/admin/get-login-logs?id=" + ghost.ToString()));
  EXPECT_EQ(logs.status, 200);
  EXPECT_EQ(logs.body, "{\"data\":null}\n");
}

TEST_P(AppUserListsTest, LoginLogsArePersonalExceptForSuperAdministrators) {
  const User root = MakeAccount("root@example.com", "SA", "Root", "Admin");
  const User bob = MakeAccount("bob@example.com", "Admin", "Bob", "Stone");
  const User ada = MakeAccount("ada@example.com", "User", "Ada", "Lovelace");
  // Each browser signs in exactly once, and that sign-in is what writes the account's single log
  // entry. A second SignIn for any of the three would break the size checks below.
  Browser root_browser(app_.port());
  SignIn(root_browser, "root@example.com");
  Browser bob_browser(app_.port());
  SignIn(bob_browser, "bob@example.com");
  Browser ada_browser(app_.port());
  SignIn(ada_browser, "ada@example.com");

  // Each account reads its own log: one entry, in its JSON form.
  const Response own = ada_browser.Get(LogsOf(ada), Script());
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(own.headers.GetOr("Content-Type"), "application/json");
  // The parsed value needs a name because entries and entry are references into it.
  const boost::json::value own_body = boost::json::parse(own.body);
  const boost::json::array& entries = own_body.at("data").as_array();
  ASSERT_EQ(entries.size(), 1u);
  const boost::json::object& entry = entries[0].as_object();
  EXPECT_EQ(Keys(entry), (std::vector<std::string>{"login_date", "login_as", "full_name", "email",
                                                   "ip_address"}));
  EXPECT_TRUE(Timestamp::ParseRFC3339(entry.at("login_date").as_string().c_str()));
  EXPECT_EQ(entry.at("login_as").as_string(), "User");
  EXPECT_EQ(entry.at("full_name").as_string(), "Ada Lovelace");
  EXPECT_EQ(entry.at("email").as_string(), "ada@example.com");
  EXPECT_EQ(entry.at("ip_address").as_string(), "127.0.0.1");

  // The id in another accepted form still names the caller's own account.
  std::string upper = ada.Id.ToString();
  // std::toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The upper-case, braced id differs as text from the stored form, so a 200 shows that ownership
  // is not decided by comparing raw strings.
  EXPECT_EQ(ada_browser.Get(Path("/admin/get-login-logs?id={" + upper + "}")).status, 200);

  // Anyone but a super administrator is refused another account's log, whatever the role.
  const std::string forbidden = "{\"code\":\"fail\",\"errors\":[\"Forbidden\"]}\n";
  // The pairs cover a customer asking for a super administrator's log, a customer asking for an
  // administrator's, and an administrator asking for a customer's. The last shows that the Admin
  // role gives no wider access than User here.
  for (const auto& [browser, other] :
       {std::pair{&ada_browser, &root}, std::pair{&ada_browser, &bob},
        std::pair{&bob_browser, &ada}}) {
    const Response refused = browser->Get(LogsOf(*other), Script());
    EXPECT_EQ(refused.status, 403) << other->Email;
    EXPECT_EQ(refused.headers.GetOr("Content-Type"), "application/json");
    EXPECT_EQ(refused.body, forbidden);
  }

  // A super administrator reads every account's log.
  for (const User* user : {&ada, &bob, &root}) {
    const Response read = root_browser.Get(LogsOf(*user));
    ASSERT_EQ(read.status, 200) << user->Email;
    const boost::json::value body = boost::json::parse(read.body);
    const auto& data = body.at("data").as_array();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].at("email").as_string(), user->Email);
  }
  const Response root_log = root_browser.Get(LogsOf(root));
  // The log shows a label for this role instead of the stored "SA", whereas Ada's "User" came
  // through unchanged.
  EXPECT_EQ(boost::json::parse(root_log.body).at("data").at(0).at("login_as").as_string(),
            "Super Admin");
}

TEST_P(AppUserListsTest, AnIdThatIsMissingOrMalformedIsAJsonRefusal) {
  MakeAccount("ada@example.com", "User", "Ada", "Lovelace");
  Browser browser(app_.port());
  SignIn(browser, "ada@example.com");
  const std::string invalid = "{\"code\":\"fail\",\"errors\":[\"Invalid user ID\"]}\n";
  // In order: no id, an empty one, text that is no UUID, a well-formed UUID under the key ID,
  // which counts as missing because the key is case-sensitive, and a UUID whose last group has 11
  // digits instead of 12. Ada is no super administrator, yet she gets 400 and not 403, so the
  // format is judged before ownership.
  for (const char* query :
       {"", "?id=", "?id=not-a-uuid", "?ID=0b6f3f3c-6f0e-4a43-9d7b-3f2f0e1c2a11",
        "?id=0b6f3f3c-6f0e-4a43-9d7b-3f2f0e1c2a1"}) {
    const Response reply = browser.Get(Path(std::string("/admin/get-login-logs") + query));
    EXPECT_EQ(reply.status, 400) << query;
    EXPECT_EQ(reply.headers.GetOr("Content-Type"), "application/json") << query;
    EXPECT_EQ(reply.body, invalid) << query;
  }
}

TEST_P(AppUserListsTest, StoreFailuresArePlainText500s) {
  const User root = MakeAccount("root@example.com", "SA", "Root", "Admin");
  Browser browser(app_.port());
  // Sign-in has to come before the tables are broken, since it needs the account and writes a log
  // entry.
  SignIn(browser, "root@example.com");
  auto& db = *app_.app().database();

  ASSERT_TRUE(db.Execute({"DROP TABLE LoginLogs", {}}, {}).ok());
  const Response logs = browser.Get(LogsOf(root), Script());
  EXPECT_EQ(logs.status, 500);
  EXPECT_EQ(logs.headers.GetOr("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(logs.body.find("LoginLogs"), std::string::npos) << logs.body;  // the store's own text

  // Renaming the table makes the user query fail while the session still passes the role check, so
  // the 500 comes from the list itself. Unlike the log route, this one answers with a fixed
  // sentence.
  ASSERT_TRUE(db.Execute({"ALTER TABLE Users RENAME TO UsersGone", {}}, {}).ok());
  const Response users = browser.Get(Path("/admin/get-all-user"), Script());
  EXPECT_EQ(users.status, 500);
  EXPECT_EQ(users.headers.GetOr("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(users.body, "No user account found\n");
}

TEST_P(AppUserListsTest, ThePagesCarryTheSessionAndAFreshToken) {
  const User root = MakeAccount("root@example.com", "SA", "Root", "Admin");
  const User ada = MakeAccount("ada@example.com", "User", "Ada", "Lovelace");
  Browser root_browser(app_.port());
  SignIn(root_browser, "root@example.com");
  Browser ada_browser(app_.port());
  SignIn(ada_browser, "ada@example.com");

  // The user list has no CSRF guard: every visit issues a new token, which the page carries.
  std::string previous = *root_browser.cookie("csrf_token");
  for (int visit = 0; visit < 2; ++visit) {
    const Response page = root_browser.Get(Path("/admin/manage-user"));
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(PageTitle(page.body), "User List · Tovarel Staff");
    // Read from this response, so the check below ties the page's attribute to the cookie sent
    // along with it.
    const auto token = page.Cookie("csrf_token");
    ASSERT_TRUE(token);
    EXPECT_NE(*token, previous);
    EXPECT_EQ(Attribute(page.body, "data-csrf-token"), *token);
    // The attribute always ends in a slash: "/" for the empty base path, "/Tovarel/" for the
    // other.
    EXPECT_EQ(Attribute(page.body, "data-base-path"), GetParam() + "/");
    EXPECT_NE(page.body.find("href=\"" + GetParam() + "/admin/add-user\""), std::string::npos);
    previous = *token;
  }
  // The role check covers both the page and the JSON behind it, so a customer cannot skip the page
  // and fetch the list directly.
  EXPECT_EQ(ada_browser.Get(Path("/admin/manage-user")).status, 403);
  EXPECT_EQ(ada_browser.Get(Path("/admin/get-all-user")).status, 403);

  // The login log page shows a customer their own log.
  const Response logs = ada_browser.Get(Path("/admin/login-log-list"));
  ASSERT_EQ(logs.status, 200) << logs.body;
  EXPECT_EQ(Attribute(logs.body, "data-user-id"), ada.Id.ToString());
  EXPECT_EQ(Attribute(logs.body, "data-role"), "User");
  const Response root_logs = root_browser.Get(Path("/admin/login-log-list"));
  EXPECT_EQ(Attribute(root_logs.body, "data-role"), "SA");
  EXPECT_EQ(Attribute(root_logs.body, "data-user-id"), root.Id.ToString());
}

// The login log page is open to every signed-in account, each reader with the pages of their own
// role around it: a customer the customer pages, staff the staff pages, and the user list only for
// a super administrator.
TEST_P(AppUserListsTest, TheLoginLogPageShowsEachReaderTheirOwnNavigation) {
  // staff_layout selects between the staff and customer surroundings, and users_link says whether
  // the user list is offered. They are separate because an Admin has the first without the second.
  struct Reader {
    std::string email, role, title;
    bool staff_layout, users_link;
  };
  const std::vector<Reader> readers = {
      {"ada@example.com", "User", "Login Logs List · Tovarel", false, false},
      {"boris@example.com", "Admin", "Login Logs List · Tovarel Staff", true, false},
      {"root@example.com", "SA", "Login Logs List · Tovarel Staff", true, true},
  };
  const auto has = [](const std::string& page, const std::string& text) {
    return page.find(text) != std::string::npos;
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.role);
    MakeAccount(reader.email, reader.role, "Reader", reader.role);
    // A new browser for each reader keeps the previous reader's cookies out, while the App and its
    // accounts carry over from one pass to the next.
    Browser browser(app_.port());
    SignIn(browser, reader.email);
    const Response page = browser.Get(Path("/admin/login-log-list"));
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(PageTitle(page.body), reader.title);
    // Comparing two booleans checks absence as strictly as presence: the badge must be missing for
    // a customer, not merely present for staff.
    EXPECT_EQ(has(page.body, "<span class=\"badge\">Staff</span>"), reader.staff_layout);
    // The closing quote is part of the search text, so only a link to exactly this path counts,
    // base path included.
    EXPECT_EQ(has(page.body, "href=\"" + Path("/admin/manage-user") + "\""), reader.users_link);
    EXPECT_EQ(has(page.body, "href=\"" + Path("/customer/home") + "\""), !reader.staff_layout);
    EXPECT_EQ(has(page.body, "href=\"" + Path("/auth/logout") + "\""), !reader.staff_layout);
    EXPECT_TRUE(has(page.body, "href=\"" + Path("/admin/login-log-list") + "\""));

    // The staff home offers the user list on the same terms.
    if (reader.staff_layout) {
      const Response home = browser.Get(Path("/admin/home"));
      ASSERT_EQ(home.status, 200) << home.body;
      EXPECT_EQ(has(home.body, "href=\"" + Path("/admin/manage-user") + "\""), reader.users_link);
    }
  }
}

// Runs every test once per base path. GoogleTest allows only letters, digits and underscores in
// the suffix, so the path itself cannot serve as one. Suffixes must also be unique: a second
// non-empty path would need a name other than "Prefixed".
INSTANTIATE_TEST_SUITE_P(BasePaths, AppUserListsTest, ::testing::Values("", "/Tovarel"),
                         [](const auto& info) { return info.param.empty() ? "Root" : "Prefixed"; });

}  // namespace
}  // namespace tovarel
