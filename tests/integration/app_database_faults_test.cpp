// The SQLite file taken from the running App and given back: while another connection holds it
// locked, or while its path names something that is not the database, requests get their failure
// replies and the process keeps serving; once the file is back, everything works as before.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/app_fixture.hpp"
#include "support/browser.hpp"
#include "support/http_client.hpp"

namespace tovarel {
namespace {

namespace fs = std::filesystem;
using test::Account;
using test::Browser;
using test::Response;
using test::TestApp;

constexpr const char* kPassword = "correct horse 1";
constexpr const char* kSaved =
    "{\"success\":true,\"message\":\"Pay history saved successfully\"}\n";
constexpr const char* kNotSaved =
    "{\"success\":false,\"message\":\"Failed to save pay history\"}\n";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A signed-in administrator's page and the calls its script makes.
class AdminPage {
 public:
  AdminPage(TestApp& app, const std::string& email) : app_(app), browser_(app.port()) {
    EXPECT_EQ(browser_.SignIn(app.Path("/auth/login"), email, kPassword).status, 303);
    EXPECT_EQ(browser_.Get(app.Path("/customer/home")).status, 200);
  }

  Response Script(const std::string& method, const std::string& suffix,
                  const std::string& body = {}) {
    http::Headers headers;
    headers.Set("X-Requested-With", "XMLHttpRequest");
    headers.Set("X-CSRF-Token", browser_.cookie("csrf_token").value_or(""));
    if (!body.empty()) headers.Set("Content-Type", "application/json");
    return browser_.Send(method, app_.Path(suffix), body, std::move(headers));
  }
  Response Confirm(const std::string& mobile) {
    return Script("POST", "/admin/confirm-payment",
                  R"({"amount2dp":3.25,"mobile":")" + mobile + R"("})");
  }
  Response ListPayments() { return Script("GET", "/admin/get-pay-histories"); }
  Response ListUsers() { return Script("GET", "/admin/get-all-user"); }

 private:
  TestApp& app_;
  Browser browser_;
};

class AppDatabaseFaultsTest : public ::testing::Test {
 protected:
  AppDatabaseFaultsTest()
      : app_(test::TestAppOptions{.database_busy_timeout = std::chrono::milliseconds(300)}) {
    app_.CreateAccount(Account{.email = "root@example.com", .password = kPassword, .role = "SA"});
  }

  fs::path DatabaseFile() const { return app_.dir() / "tovarel.db"; }

  // Fills the pool with connections that have served statements: they hold the file open.
  void WarmThePool(AdminPage& page) {
    for (int i = 0; i < 8; ++i) ASSERT_EQ(page.ListUsers().status, 200);
  }

  // Everything works and the earlier confirmations are listed.
  void ExpectServing(AdminPage& page, const std::string& mobile) {
    const Response saved = page.Confirm(mobile);
    EXPECT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.body, kSaved);
    const Response listed = page.ListPayments();
    EXPECT_EQ(listed.status, 200);
    EXPECT_TRUE(Contains(listed.body, mobile)) << listed.body;
    EXPECT_EQ(page.ListUsers().status, 200);
    Browser fresh(app_.port());
    EXPECT_EQ(fresh.SignIn(app_.Path("/auth/login"), "root@example.com", kPassword).status, 303);
  }

  TestApp app_;
};

TEST_F(AppDatabaseFaultsTest, AFileLockedByAnotherWriterFailsWritesUntilItIsReleased) {
  AdminPage page(app_, "root@example.com");
  WarmThePool(page);
  ASSERT_EQ(page.Confirm("0700000001").status, 200);

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(DatabaseFile().c_str(), &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> holder(raw, sqlite3_close);
  ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  // Writes wait for the lock as long as the busy time-out allows, then fail; readers of a
  // write-ahead log are not held by a writer.
  for (int i = 0; i < 3; ++i) {
    const Response refused = page.Confirm("0700000002");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.body, kNotSaved);
  }
  const Response listed = page.ListPayments();
  EXPECT_EQ(listed.status, 200);
  EXPECT_TRUE(Contains(listed.body, "0700000001"));
  EXPECT_FALSE(Contains(listed.body, "0700000002"));

  ASSERT_EQ(sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  holder.reset();
  ExpectServing(page, "0700000003");
}

// The file moved away and a directory put at its path, as a careless restore might leave it: the
// connections that still hold the old file must not go on serving it, since writes to it would be
// lost once a different file is put back.
TEST_F(AppDatabaseFaultsTest, AFileReplacedByADirectoryFailsEveryRequestUntilItIsBack) {
  AdminPage page(app_, "root@example.com");
  WarmThePool(page);
  ASSERT_EQ(page.Confirm("0700000001").status, 200);

  const fs::path away = app_.dir() / "tovarel.db.away";
  fs::rename(DatabaseFile(), away);
  fs::create_directory(DatabaseFile());

  for (int i = 0; i < 3; ++i) {  // more than once: each attempt may meet a pooled connection
    const Response refused = page.Confirm("0700000002");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.body, kNotSaved);
    const Response listed = page.ListPayments();
    EXPECT_EQ(listed.status, 500) << listed.body;
    EXPECT_EQ(listed.body, "Internal Server Error\n");
    const Response users = page.ListUsers();
    EXPECT_EQ(users.status, 500) << users.body;
    EXPECT_EQ(users.body, "No user account found\n");
    Browser fresh(app_.port());
    const Response sign_in = fresh.SignIn(app_.Path("/auth/login"), "root@example.com", kPassword);
    EXPECT_EQ(sign_in.status, 200);
    EXPECT_TRUE(Contains(sign_in.body, "Invalid login"));
  }

  fs::remove(DatabaseFile());
  fs::rename(away, DatabaseFile());
  ExpectServing(page, "0700000003");
  EXPECT_FALSE(Contains(page.ListPayments().body, "0700000002"));
}

}  // namespace
}  // namespace tovarel
