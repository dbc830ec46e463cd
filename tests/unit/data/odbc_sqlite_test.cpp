// The ODBC path (unixODBC and SOCI's odbc backend) run for real against the SQLite ODBC driver:
// parameter binding, NULLs, the rows read after the statement ran and the validator's typed reads
// go through ODBC as they do for SQL Server.
#include <gtest/gtest.h>

#include "repositories/pay_history_db.hpp"
#include "repositories/user_db.hpp"
#include "unit/data/sqlite_fixture.hpp"
#include "validators/validator.hpp"

namespace tovarel {
namespace {

using testing_support::ExecSql;
using testing_support::QueryText;
using testing_support::SqliteTest;

// Fixture that reaches one SQLite file by two routes: the repositories go through ODBC, while
// ExecSql and QueryText are given the file's path. A test can therefore write on one route and
// check on the other, so a mistake that ODBC makes both when binding and when reading does not
// cancel itself out.
class OdbcSqliteTest : public SqliteTest {
 protected:
  ConnectionSpec Spec() const {
    ConnectionSpec spec;
    spec.backend = DbBackend::kOdbc;
    spec.connect_string = "DRIVER=SQLite3;Database=" + file_ + ";";
    // SQLite keeps this switch per connection, not in the file, and it is normally off; setting it
    // while creating the schema would not carry over to the pool's connections.
    spec.setup = {"PRAGMA foreign_keys = ON"};
    spec.pool_size = 2;
    return spec;
  }

  void SetUp() override {
    SqliteTest::SetUp();  // creates the file and its schema
    // The base SetUp has to come first because Spec builds its connect string from file_. An
    // ASSERT that fails in Use returns from Use only, but gtest then skips the test body, so no
    // test runs with null repositories.
    Use(Database::Open(Spec(), SqliteDialect()));
  }

  // Pings before building the repositories, so a missing driver or a bad connect string fails here
  // with the driver's message. Both repositories share the one Database and its pool.
  void Use(std::shared_ptr<Database> db) {
    odbc_ = std::move(db);
    auto pinged = odbc_->Ping();
    ASSERT_TRUE(pinged.ok()) << pinged.error().message();
    users_ = NewUserDBRepo(odbc_);
    payments_ = NewPayHistoryDBRepo(odbc_);
  }

  // The address also serves as the username: no username is set here, and the tests find the user
  // by passing the address to FindByUsername. Each call makes a new id, so a second user never
  // collides on it.
  User MakeUser(const std::string& email) {
    User user;
    user.Id = Uuid::NewRandom();
    user.Password = "$2b$10$hash";
    user.Role = "User";
    user.FirstName = "Émile";  // UTF-8 passes through unchanged
    user.LastName = "Zola";
    user.Email = email;
    user.Status = "Draft";
    return user;
  }

  // Kept beside the repositories for the tests that run statements directly or build a validator
  // on the same database.
  std::shared_ptr<Database> odbc_;
  std::shared_ptr<UserDBRepo> users_;
  std::shared_ptr<PayHistoryDBRepo> payments_;
};

TEST_F(OdbcSqliteTest, UserRoundTripWithNullColumns) {
  const User user = MakeUser("odbc@example.com");
  ASSERT_TRUE(users_->AddUser(user).ok());
  // Checks the stored form of the id without ODBC: it must be the same text ToString gives.
  EXPECT_EQ(QueryText(file_, "SELECT Id FROM Users"), user.Id.ToString());

  auto found = users_->FindByUsername("odbc@example.com");
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(found->Id, user.Id);
  EXPECT_EQ(found->FirstName, "Émile");
  EXPECT_EQ(found->Status, "Draft");
  EXPECT_EQ(found->Role, "User");
  EXPECT_FALSE(found->DateModified.has_value());
  EXPECT_FALSE(found->OldPassword.has_value());

  // The new password comes first, then the old one, which must land in OldPassword. The call also
  // moves the status from "Draft" to "Active".
  ASSERT_TRUE(users_->ResetPassword(user.Id, "$2b$10$new", "$2b$10$hash").ok());
  auto changed = users_->FindByID(user.Id);
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_EQ(changed->Status, "Active");
  EXPECT_EQ(changed->OldPassword, "$2b$10$hash");
  EXPECT_TRUE(changed->DateModified.has_value());

  auto all = users_->GetAll();
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_EQ(all->size(), 1u);

  EXPECT_EQ(users_->FindByUsername("missing@example.com").error().kind(), Error::Kind::kNoRows);
  EXPECT_EQ(users_->FindByID(Uuid::NewRandom()).error().message(), "user not found");
}

// A NULL in DateModified or OldPassword reads as an empty optional, but one in FirstName must fail
// the whole read, with an error naming the column.
TEST_F(OdbcSqliteTest, ANullWhereNoneIsAllowedIsAReadingError) {
  ExecSql(file_,
          "INSERT INTO Users (Id, DateCreated, Username, Password, Status, Role, FirstName, "
          "LastName, Email) VALUES ('6ba7b810-9dad-41d1-80b4-00c04fd430c8', "
          "'2026-12-15T10:24:00Z', 'n@example.com', 'h', 'Active', 'User', NULL, 'L', "
          "'n@example.com')");
  auto user = users_->FindByUsername("n@example.com");
  ASSERT_FALSE(user.ok());
  EXPECT_NE(user.error().message().find("FirstName"), std::string::npos) << user.error().message();
}

TEST_F(OdbcSqliteTest, LoginLogsAndPayHistories) {
  const User user = MakeUser("pay@example.com");
  ASSERT_TRUE(users_->AddUser(user).ok());
  ASSERT_TRUE(users_->LoginLog(user.Id, "User", "192.0.2.7").ok());
  auto logs = users_->GetLoginLogs(user.Id);
  ASSERT_TRUE(logs.ok()) << logs.error().message();
  ASSERT_EQ(logs->size(), 1u);
  // LoginLog was given only the user's id, so the full name has to come from the Users row.
  EXPECT_EQ((*logs)[0].FullName, "Émile Zola");
  EXPECT_EQ((*logs)[0].IpAddress, "192.0.2.7");

  PostPayHistory payment;
  payment.Id = Uuid::NewRandom();
  payment.UserId = user.Id;
  payment.Amount = 1250.75;
  payment.PayerMobile = "+255712345678";
  ASSERT_TRUE(payments_->AddPayHistory(payment).ok());
  // The values follow the table's column order, as no columns are named. The row is written
  // directly because a payment added through the repository comes back with a date, and this one
  // must have none.
  ExecSql(file_, "INSERT INTO PayHistories VALUES ('" + Uuid::NewRandom().ToString() +
                     "', NULL, 3, '0700', '" + user.Id.ToString() + "')");

  auto listed = payments_->GetPayHistories(user.Id);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_FALSE((*listed)[0].DateCreated.has_value());  // the NULL row, newest first
  EXPECT_DOUBLE_EQ((*listed)[0].Amount, 3);
  EXPECT_EQ((*listed)[1].Id, *payment.Id);
  EXPECT_DOUBLE_EQ((*listed)[1].Amount, 1250.75);
  EXPECT_EQ((*listed)[1].PayerMobile, "+255712345678");
  EXPECT_EQ((*listed)[1].Username, "pay@example.com");
  EXPECT_EQ((*listed)[1].UserId, user.Id);
  EXPECT_TRUE((*listed)[1].DateCreated.has_value());

  ASSERT_TRUE(payments_->DeletePayHistories(user.Id).ok());
  // No payments is an empty list, not the kNoRows error that a missing user gives.
  EXPECT_TRUE(payments_->GetPayHistories(user.Id)->empty());
}

TEST_F(OdbcSqliteTest, DriverErrorsComeBackAsValues) {
  // The tables go after SetUp has pinged and built the repositories, so the failures come from
  // running the statements. They must arrive as results; an escaping exception would fail the
  // test.
  ExecSql(file_, "DROP TABLE LoginLogs; DROP TABLE PayHistories; DROP TABLE Users;");
  EXPECT_FALSE(users_->GetAll().ok());
  EXPECT_FALSE(users_->AddUser(MakeUser("x@example.com")).ok());
  EXPECT_FALSE(payments_->GetPayHistories(Uuid::NewRandom()).ok());
}

// Text in several scripts and outside the Basic Multilingual Plane is stored and read back byte for
// byte, and a value longer than one read of a column arrives whole, a multi-byte character
// straddling every boundary between reads included.
TEST_F(OdbcSqliteTest, UnicodeAndLongTextReadBackWhole) {
  User user = MakeUser("zoe@example.com");
  user.FirstName = "Zoë Ωmega";
  user.LastName = "山田 😀";
  ASSERT_TRUE(users_->AddUser(user).ok());
  // The repeated unit is 17 bytes (7 ASCII, then 2, 3 and 4 for the wide characters, then 1), so
  // the loop stops at 1177 units, 20009 bytes. As 17 is odd, reads of a power-of-two size cut the
  // unit at shifting places: byte 4096 falls at offset 16, byte 8192 at offset 15, inside the
  // emoji.
  std::string history;
  while (history.size() < 20000) history += "$2b$10$ü山😀|";
  ASSERT_TRUE(users_->ResetPassword(user.Id, "$2b$10$new", history).ok());

  auto found = users_->FindByUsername("zoe@example.com");
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(found->FirstName, "Zoë Ωmega");
  EXPECT_EQ(found->LastName, "山田 😀");
  EXPECT_EQ(found->OldPassword, history);
  EXPECT_EQ(QueryText(file_, "SELECT FirstName || ' ' || LastName FROM Users"), "Zoë Ωmega 山田 😀");

  ASSERT_TRUE(users_->LoginLog(user.Id, "User", "2001:db8::7").ok());
  auto logs = users_->GetLoginLogs(user.Id);
  ASSERT_TRUE(logs.ok()) << logs.error().message();
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ((*logs)[0].FullName, "Zoë Ωmega 山田 😀");
}

// The e-mail rules read their answer into an int bound before the statement runs, never through
// a description of the columns.
TEST_F(OdbcSqliteTest, EmailRulesReadTheirTypedAnswer) {
  const User stored = MakeUser("taken@example.com");
  ASSERT_TRUE(users_->AddUser(stored).ok());
  const auto validator = NewValidator(odbc_);

  User create = MakeUser("free@example.com");
  // Only the address differs between the two validations of this user, so the error in the second
  // comes from the e-mail rule alone.
  create.Password = "Secret12!";
  EXPECT_TRUE(validator->Validate(create).empty());
  create.Email = "taken@example.com";
  EXPECT_EQ(validator->Validate(create),
            (std::vector<FieldError>{{"Email", "unique_email_create", ""}}));

  // Here the address stays and the id changes: with the stored user's id its own row does not
  // count as a duplicate, with a random id the same row belongs to someone else.
  UpdateUser update{.Id = stored.Id,
                    .Email = "taken@example.com",
                    .Role = "User",
                    .FirstName = "A",
                    .LastName = "B"};
  EXPECT_TRUE(validator->Validate(update).empty()) << "its own address";
  update.Id = Uuid::NewRandom();
  EXPECT_EQ(validator->Validate(update),
            (std::vector<FieldError>{{"Email", "unique_email_update", ""}}));
}

TEST_F(OdbcSqliteTest, TypedIntegerReads) {
  // The parameter is bound as a double, yet the sum must arrive as the integer 42.
  EXPECT_EQ(*odbc_->QueryInteger({"SELECT :n + 1", {"n"}}, {{"n", 41.0}}), 42);
  EXPECT_EQ(odbc_->QueryInteger({"SELECT 1 FROM Users", {}}, {}).error().kind(),
            Error::Kind::kNoRows);
  // A row holding NULL is an error too, not a silent 0.
  EXPECT_FALSE(odbc_->QueryInteger({"SELECT NULL", {}}, {}).ok());
  EXPECT_FALSE(odbc_->QueryInteger({"SELECT 1 FROM NoSuchTable", {}}, {}).ok());
}

}  // namespace
}  // namespace tovarel
