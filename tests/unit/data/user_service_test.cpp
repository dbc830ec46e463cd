/*
 * Checks what the user service adds on top of the repository: lookups answer failures with one
 * fixed text, writes hand on the store's error, and login entries are checked for length and
 * logged when they fail. The fixture puts both layers on one database. A test can therefore
 * prepare or compare through the repository what it then asks of the service.
 */
#include "services/user_service.hpp"

#include <gtest/gtest.h>

#include "base/logger.hpp"
#include "repositories/user_db.hpp"
#include "unit/data/draft_account.hpp"
#include "unit/data/sqlite_fixture.hpp"

namespace tovarel {
namespace {

using testing_support::DraftAccount;
using testing_support::ExecSql;
using testing_support::SqliteTest;

class UserServiceTest : public SqliteTest {
 protected:
  void SetUp() override {
    SqliteTest::SetUp();
    repo_ = NewUserDBRepo(db_);
    service_ = NewUserService(repo_);
  }

  std::shared_ptr<UserDBRepo> repo_;
  std::shared_ptr<UserService> service_;
};

TEST_F(UserServiceTest, LookupsAnswerEveryFailureWithOneText) {
  auto missing = service_->FindByID(Uuid::NewRandom());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No user account found");

  auto empty = service_->GetAll();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // With the tables gone the store fails for quite another reason, yet the caller reads the same
  // text as for a missing account and cannot tell the two apart.
  ExecSql(file_, "DROP TABLE LoginLogs; DROP TABLE PayHistories; DROP TABLE Users;");
  auto broken = service_->GetAll();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "No user account found");
}

TEST_F(UserServiceTest, WritesPassTheStoreErrorOnUnchanged) {
  const User user = DraftAccount("dup@example.com");
  ASSERT_TRUE(service_->AddUser(user).ok());
  // The same duplicate sent straight to the store supplies the expected text, so this test does
  // not depend on SQLite's wording.
  auto direct = repo_->AddUser(DraftAccount("dup@example.com"));
  auto through_service = service_->AddUser(DraftAccount("dup@example.com"));
  ASSERT_FALSE(through_service.ok());
  EXPECT_EQ(through_service.error().message(), direct.error().message());

  ASSERT_TRUE(service_->UpdateUserStatus(user.Id, "Pending").ok());
  ASSERT_TRUE(service_->ResetPassword(user.Id, "new", "old|").ok());
  auto found = service_->FindByID(user.Id);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->Status, "Active");
  EXPECT_EQ(found->OldPassword, "old|");
  ASSERT_TRUE(service_->DeleteUser(user.Id).ok());
  EXPECT_FALSE(service_->FindByID(user.Id).ok());
}

TEST_F(UserServiceTest, LoginLogFailureIsLoggedAndReturned) {
  const User user = DraftAccount("log@example.com");
  ASSERT_TRUE(service_->AddUser(user).ok());
  ASSERT_TRUE(service_->LoginLog(user.Id, "User", "192.0.2.1").ok());
  EXPECT_EQ(service_->GetLoginLogs(user.Id)->size(), 1u);

  LogCapture log;
  auto failed = service_->LoginLog(Uuid::NewRandom(), "User", "192.0.2.1");
  ASSERT_FALSE(failed.ok());
  // The two blanks after the colon are part of the logged text, and the match runs to the end of
  // the line.
  EXPECT_TRUE(log.Contains("Failed to log login activity:  " + failed.error().message() + "\n"))
      << log.Text();
}

// The limit is counted in characters, so that the SQL Server column sized for it holds every
// address the service lets through.
TEST_F(UserServiceTest, ClientAddressesLongerThanTheLimitAreRefused) {
  const User user = DraftAccount("addr@example.com");
  ASSERT_TRUE(service_->AddUser(user).ok());
  std::string longest;
  // "é" is one character in two bytes of UTF-8, so this address has 64 characters in 128 bytes and
  // would be refused if bytes were counted.
  for (int i = 0; i < 64; ++i) longest += "é";
  ASSERT_TRUE(service_->LoginLog(user.Id, "User", longest).ok());

  LogCapture log;
  auto refused = service_->LoginLog(user.Id, "User", longest + "1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "the client address is longer than 64 characters");
  EXPECT_TRUE(log.Contains("Failed to log login activity:  the client address is longer"));
  auto logs = service_->GetLoginLogs(user.Id);
  // Only the first address was stored: the refusal comes before anything is written.
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ((*logs)[0].IpAddress, longest);
}

}  // namespace
}  // namespace tovarel
