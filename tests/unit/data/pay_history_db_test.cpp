/*
 * Stores, lists and clears payments in a real SQLite file, some tests going through the service
 * and others straight to the repository it is built on. The database tests start from two stored
 * accounts, and the payments they add carry the id of one of them. Rows that need an odd value are
 * inserted by SQL on the same file and then read back through the repository. The log text is also
 * checked on its own, without a database.
 */
#include "repositories/pay_history_db.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/logger.hpp"
#include "repositories/user_db.hpp"
#include "services/pay_history_service.hpp"
#include "unit/data/sqlite_fixture.hpp"

namespace tovarel {
namespace {

using testing_support::ExecSql;
using testing_support::SqliteTest;

class PayHistoryDbTest : public SqliteTest {
 protected:
  // The base opens the database into db_, which the repository and both accounts need, so it runs
  // first. The service shares repo_, so what is added through one is listed by the other.
  void SetUp() override {
    SqliteTest::SetUp();
    repo_ = NewPayHistoryDBRepo(db_);
    service_ = NewPayHistoryService(repo_);
    alice_ = AddAccount("alice@example.com");
    bob_ = AddAccount("bob@example.com");
  }

  // Uses EXPECT_TRUE because gtest's ASSERT macros cannot be used in a function that returns a
  // value. Username stays unset, yet listings are expected to show the address there.
  Uuid AddAccount(const std::string& email) {
    User user;
    user.Id = Uuid::NewRandom();
    user.Password = "hash";
    user.Role = "User";
    user.FirstName = "First";
    user.LastName = "Last";
    user.Email = email;
    user.Status = "Active";
    EXPECT_TRUE(NewUserDBRepo(db_)->AddUser(user).ok());
    return user.Id;
  }

  // Each call draws a new id, so equal arguments still give two distinct payments.
  PostPayHistory Payment(const Uuid& user, double amount, const std::string& mobile) {
    PostPayHistory payment;
    payment.Id = Uuid::NewRandom();
    payment.UserId = user;
    payment.Amount = amount;
    payment.PayerMobile = mobile;
    return payment;
  }

  std::shared_ptr<PayHistoryDBRepo> repo_;
  std::shared_ptr<PayHistoryService> service_;
  Uuid alice_, bob_;
};

TEST_F(PayHistoryDbTest, ConfirmedPaymentsListNewestFirstWithTheUsername) {
  // A user without payments gets a successful, empty listing, not an error.
  auto empty = service_->GetPayHistories(alice_);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_TRUE(empty->empty());

  const PostPayHistory first = Payment(alice_, 12.5, "0712345678");
  const PostPayHistory second = Payment(alice_, 7000, "0787654321");
  ASSERT_TRUE(service_->AddPayHistory(first).ok());
  ASSERT_TRUE(service_->AddPayHistory(second).ok());

  auto listed = service_->GetPayHistories(alice_);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].Id, *second.Id);
  EXPECT_EQ((*listed)[1].Id, *first.Id);
  EXPECT_DOUBLE_EQ((*listed)[1].Amount, 12.5);
  EXPECT_EQ((*listed)[1].PayerMobile, "0712345678");
  EXPECT_EQ((*listed)[1].Username, "alice@example.com");
  EXPECT_EQ((*listed)[1].UserId, alice_);
  ASSERT_TRUE((*listed)[1].DateCreated.has_value());
  // The date comes from the clock at insertion, so it is only bounded. The absolute value also
  // catches a date in the future, as a wrongly applied zone offset could give.
  const auto age = std::chrono::system_clock::now() - (*listed)[1].DateCreated->ToSysTime();
  EXPECT_LT(std::chrono::abs(age), std::chrono::hours(1));
}

TEST_F(PayHistoryDbTest, StoredDateKeepsTheLocalOffset) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned; afterwards saved only
  // tells whether TZ was set.
  const std::string previous = saved ? saved : "";
  setenv("TZ", "Asia/Kathmandu", 1);  // +05:45 all year
  tzset();
  // The outcome is kept and asserted after TZ is restored: a failing ASSERT returns at once and
  // would leave later tests in this zone.
  const bool added = repo_->AddPayHistory(Payment(alice_, 1, "07")).ok();
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_TRUE(added);

  const std::string stored =
      testing_support::QueryText(file_, "SELECT DateCreated FROM PayHistories");
  // The offset is the last six characters of the text. Its 45 minutes show that more than whole
  // hours survive, and the listing must give the same 345 minutes.
  EXPECT_EQ(stored.substr(stored.size() - 6), "+05:45") << stored;
  auto listed = repo_->GetPayHistories(alice_);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ((*listed)[0].DateCreated->offset, std::chrono::minutes(5 * 60 + 45));
}

TEST_F(PayHistoryDbTest, ConfirmationLogsTheRecord) {
  PostPayHistory payment = Payment(alice_, 12.5, "0712345678");
  LogCapture log;
  ASSERT_TRUE(repo_->AddPayHistory(payment).ok());
  // Each id is printed with true when present; the closing newline shows that the record ends its
  // log line.
  EXPECT_TRUE(log.Contains("{{" + payment.Id->ToString() + " true} 12.5 0712345678 {" +
                           alice_.ToString() + " true}}\n"))
      << log.Text();
}

// Amounts print with just the digits needed to read the same double back, so 12.5 stays short
// while 0.1 + 0.2 takes seventeen. 100000000 stays plain, but 1e21 and 0.00001 turn to exponents.
// Unset ids print as zeros with false.
TEST(PayHistoryLogTextTest, AmountsAndAbsentIds) {
  struct Case {
    double amount;
    const char* text;
  };
  const Case cases[] = {{12.5, "12.5"},
                        {0, "0"},
                        {100000000, "100000000"},
                        {-3.25, "-3.25"},
                        {0.1 + 0.2, "0.30000000000000004"},
                        {1e21, "1e+21"},
                        {0.00001, "1e-05"}};
  for (const auto& c : cases) {
    PostPayHistory payment;
    payment.Amount = c.amount;
    payment.PayerMobile = "07";
    EXPECT_EQ(PayHistoryLogText(payment),
              std::string("{{00000000-0000-0000-0000-000000000000 false} ") + c.text +
                  " 07 {00000000-0000-0000-0000-000000000000 false}}");
  }
}

TEST_F(PayHistoryDbTest, ClearingRemovesOnlyThatUsersPayments) {
  ASSERT_TRUE(repo_->AddPayHistory(Payment(alice_, 1, "a")).ok());
  ASSERT_TRUE(repo_->AddPayHistory(Payment(alice_, 2, "a")).ok());
  ASSERT_TRUE(repo_->AddPayHistory(Payment(bob_, 3, "b")).ok());

  ASSERT_TRUE(service_->DeletePayHistories(alice_).ok());
  EXPECT_TRUE(repo_->GetPayHistories(alice_)->empty());
  ASSERT_EQ(repo_->GetPayHistories(bob_)->size(), 1u);
  // Clearing a user who has no payments succeeds.
  EXPECT_TRUE(service_->DeletePayHistories(Uuid::NewRandom()).ok());
}

TEST_F(PayHistoryDbTest, NullDateCreatedListsAsAbsent) {
  // Values go by column position: id, date, amount, mobile number, user id. A change to the
  // table's columns must be carried over here.
  ExecSql(file_, "INSERT INTO PayHistories VALUES ('" + Uuid::NewRandom().ToString() +
                     "', NULL, 5, '07', '" + alice_.ToString() + "')");
  auto listed = repo_->GetPayHistories(alice_);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_FALSE((*listed)[0].DateCreated.has_value());
}

TEST_F(PayHistoryDbTest, AnUnreadableRowFailsTheWholeListing) {
  // A readable row comes first, so the failure shows that no partial list is returned.
  ASSERT_TRUE(repo_->AddPayHistory(Payment(alice_, 1, "a")).ok());
  ExecSql(file_,
          "INSERT INTO PayHistories VALUES ('not-an-id', NULL, "
          "5, '07', '" +
              alice_.ToString() + "')");
  auto listed = repo_->GetPayHistories(alice_);
  ASSERT_FALSE(listed.ok());
  EXPECT_NE(listed.error().message().find("not-an-id"), std::string::npos);
}

TEST_F(PayHistoryDbTest, IdenticalConfirmationsAreTwoRows) {
  PostPayHistory payment = Payment(alice_, 9, "07");
  ASSERT_TRUE(repo_->AddPayHistory(payment).ok());
  // Only the id tells payments apart; without a new one this second add would be refused, as the
  // last one is.
  payment.Id = Uuid::NewRandom();
  ASSERT_TRUE(repo_->AddPayHistory(payment).ok());
  EXPECT_EQ(repo_->GetPayHistories(alice_)->size(), 2u);

  // The same id twice is refused rather than overwriting.
  EXPECT_FALSE(repo_->AddPayHistory(payment).ok());
}

}  // namespace
}  // namespace tovarel
