/*
 * Runs AuthService::Login against a SQLite database through the user repository, and checks the
 * returned user, the error texts and the log. AddAccount stores accounts through the repository,
 * while ExecSql works on the database file directly to clear or drop tables. Failures collapse
 * into two messages: an unknown name, a wrong password, an unusable hash and a database error
 * share one, and a locked or deleted account gets the other. Only the log tells the causes within
 * the first group apart.
 */
#include "services/auth_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logger.hpp"
#include "crypto/passwords.hpp"
#include "repositories/user_db.hpp"
#include "unit/data/sqlite_fixture.hpp"

namespace tovarel {
namespace {

using testing_support::ExecSql;
using testing_support::SqliteTest;

constexpr const char* kPassword = "Corr3ct-horse";

// Bcrypt is slow by design, so the hash is made once, on first use, and shared by the tests. A
// failed hash becomes an empty string, which SetUp reports as a test failure.
const std::string& PasswordHash() {
  static const std::string hash = [] {
    auto made = HashPassword(kPassword);
    return made.ok() ? *made : std::string();
  }();
  return hash;
}

class AuthServiceTest : public SqliteTest {
 protected:
  void SetUp() override {
    SqliteTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // hash.
    ASSERT_FALSE(PasswordHash().empty());
    repo_ = NewUserDBRepo(db_);
    service_ = NewAuthService(repo_);
  }

  // Returns the user as built, so that a test can compare its Id with the one Login gives back.
  // Username is not set here, yet the login test expects it to equal the email.
  User AddAccount(const std::string& email, const std::string& status,
                  const std::string& password_hash) {
    User user;
    user.Id = Uuid::NewRandom();
    user.Password = password_hash;
    user.Role = "User";
    user.FirstName = "Ada";
    user.LastName = "Lovelace";
    user.Email = email;
    user.Status = status;
    // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void.
    EXPECT_TRUE(repo_->AddUser(user).ok());
    return user;
  }

  std::shared_ptr<UserDBRepo> repo_;
  std::shared_ptr<AuthService> service_;
};

struct CredentialCase {
  std::string name;
  std::string status;       // of the one stored account
  std::string stored_hash;  // empty: the hash of kPassword
  std::string typed_username;
  std::string typed_password;
  std::string error;  // empty: signs in
};

TEST_F(AuthServiceTest, ChecksAccountStateAndPasswordWithOnlyTwoErrorTexts) {
  // A locked account gets the same text with a right and a wrong password, so its state decides
  // before the password does. The state check refuses particular values instead of admitting known
  // ones: "Suspended?" signs in like "Active".
  const std::vector<CredentialCase> cases = {
      {"active account", "Active", "", "ada@example.com", kPassword, ""},
      {"draft account passes the check", "Draft", "", "ada@example.com", kPassword, ""},
      {"unlisted state passes", "Suspended?", "", "ada@example.com", kPassword, ""},
      {"unknown user name", "Active", "", "bob@example.com", kPassword,
       "invalid username/password"},
      {"wrong password", "Active", "", "ada@example.com", "Corr3ct-horsf",
       "invalid username/password"},
      {"password is not trimmed", "Active", "", "ada@example.com", std::string(kPassword) + " ",
       "invalid username/password"},
      {"stored value is not a bcrypt hash", "Active", "not-a-hash", "ada@example.com", kPassword,
       "invalid username/password"},
      {"locked account with the right password", "Locked", "", "ada@example.com", kPassword,
       "invalid login credentials"},
      {"deleted account with the right password", "Deleted", "", "ada@example.com", kPassword,
       "invalid login credentials"},
      {"locked account with a wrong password", "Locked", "", "ada@example.com", "nope",
       "invalid login credentials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one test's database, so the account of the previous round has to go before
    // the same email is stored again.
    ExecSql(file_, "DELETE FROM Users");
    const User stored = AddAccount("ada@example.com", c.status,
                                   c.stored_hash.empty() ? PasswordHash() : c.stored_hash);

    auto result = service_->Login(c.typed_username, c.typed_password);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().message();
      EXPECT_EQ(result->Id, stored.Id);
      EXPECT_EQ(result->Username, "ada@example.com");
      EXPECT_EQ(result->Status, c.status);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
}

TEST_F(AuthServiceTest, LogsTheLookupWithoutPasswordHashes) {
  const User stored = AddAccount("ada@example.com", "Active", PasswordHash());
  {
    LogCapture log;
    ASSERT_TRUE(service_->Login("ada@example.com", kPassword).ok());
    const std::string text = log.Text();
    EXPECT_NE(text.find("Attempting login for user: {" + stored.Id.ToString()), std::string::npos)
        << text;
    EXPECT_NE(text.find("Attempting login for user error: <nil>\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(PasswordHash()), std::string::npos) << text;
    // Bcrypt hashes of this kind begin with $2b$, so this also catches a hash that is cut short or
    // belongs to another password.
    EXPECT_EQ(text.find("$2b$"), std::string::npos) << text;
  }
  {
    LogCapture log;
    EXPECT_FALSE(service_->Login("bob@example.com", kPassword).ok());
    EXPECT_TRUE(log.Contains("Attempting login for user: <nil>\n")) << log.Text();
    EXPECT_TRUE(log.Contains(std::string("Attempting login for user error: ") + kNoRowsMessage))
        << log.Text();
  }
}

TEST_F(AuthServiceTest, DatabaseFailureIsACredentialFailure) {
  AddAccount("ada@example.com", "Active", PasswordHash());
  // The account exists and the password is right, so the missing table is what makes this login
  // fail. The caller gets the wrong-password text, while the log shows an error other than <nil>.
  ExecSql(file_, "DROP TABLE LoginLogs; DROP TABLE PayHistories; DROP TABLE Users");
  LogCapture log;
  auto result = service_->Login("ada@example.com", kPassword);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "invalid username/password");
  EXPECT_TRUE(log.Contains("Attempting login for user: <nil>")) << log.Text();
  EXPECT_FALSE(log.Contains("Attempting login for user error: <nil>")) << log.Text();
}

}  // namespace
}  // namespace tovarel
