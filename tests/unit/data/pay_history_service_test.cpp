#include "services/pay_history_service.hpp"

#include <gtest/gtest.h>

#include "repositories/pay_history_db.hpp"
#include "repositories/user_db.hpp"
#include "unit/data/draft_account.hpp"
#include "unit/data/sqlite_fixture.hpp"

namespace tovarel {
namespace {

using testing_support::DraftAccount;
using testing_support::QueryText;
using testing_support::SqliteTest;

class PayHistoryServiceTest : public SqliteTest {};

// The payer's mobile number is limited in characters, so that the SQL Server column sized for it
// holds every number the service lets through; a longer one is refused before it is stored.
TEST_F(PayHistoryServiceTest, PayerMobileNumbersLongerThanTheLimitAreRefused) {
  const User user = DraftAccount("payer@example.com");
  ASSERT_TRUE(NewUserDBRepo(db_)->AddUser(user).ok());
  auto service = NewPayHistoryService(NewPayHistoryDBRepo(db_));

  PostPayHistory payment;
  payment.Id = Uuid::NewRandom();
  payment.UserId = user.Id;
  payment.Amount = 10;
  for (int i = 0; i < 50; ++i) payment.PayerMobile += "٠";  // an Arabic-Indic digit, 2 bytes
  ASSERT_TRUE(service->AddPayHistory(payment).ok());

  payment.Id = Uuid::NewRandom();
  payment.PayerMobile += "1";
  auto refused = service->AddPayHistory(payment);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "the payer's mobile number is longer than 50 characters");
  EXPECT_EQ(QueryText(file_, "SELECT count(*) FROM PayHistories"), "1");
}

}  // namespace
}  // namespace tovarel
