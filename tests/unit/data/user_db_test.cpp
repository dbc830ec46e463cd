/*
 * Exercises the user repository against a real SQLite file, checking both what its methods return
 * and what they leave in the tables. The fixture builds a repository on the base fixture's
 * database; tests then write through the repository or with raw SQL on the file, and read back
 * through the other route or through a second method. Log lines are checked by starting a
 * LogCapture just before the call under test. Later tests open a second pool on the same file, to
 * let writers compete and to see the first pool recover after its tables were dropped.
 */
#include "repositories/user_db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "base/logger.hpp"
#include "database/dialect.hpp"
#include "unit/data/sqlite_fixture.hpp"

namespace tovarel {
namespace {

using testing_support::ExecSql;
using testing_support::QueryText;
using testing_support::SqliteTest;

// Draws a fresh random Id on each call, so when two accounts built here clash, the clash comes
// from the address and not from the key.
User MakeUser(const std::string& email, const std::string& status = "Draft") {
  User user;
  user.Id = Uuid::NewRandom();
  user.Username = "not-sent@example.com";  // the store makes the user name from the e-mail
  // The "$2b$" prefix matters: the log and error tests search for it to prove that no hash got
  // out.
  user.Password = "$2b$10$abcdefghijklmnopqrstuuNotARealHashButLongEnoughForTheTest";
  user.Role = "Admin";
  user.FirstName = "Ada";
  user.LastName = "Lovelace";
  user.Email = email;
  user.Status = status;
  return user;
}

// Plants a Users row as the database could hold it, written by something other than this server.
std::string InsertUserSql(const std::string& id, const std::string& date_created,
                          const std::string& date_modified, const std::string& old_password,
                          const std::string& first_name, const std::string& username) {
  // The id, the dates, the old password and the first name are pasted in as SQL text, so the
  // caller brings the quotes and can pass NULL. The user name is quoted here and fills both
  // Username and Email.
  return "INSERT INTO Users (Id, DateCreated, DateModified, Username, Password, OldPassword, "
         "Status, Role, FirstName, LastName, Email) VALUES (" +
         id + ", " + date_created + ", " + date_modified + ", '" + username + "', 'hash', " +
         old_password + ", 'Active', 'User', " + first_name + ", 'Last', '" + username + "')";
}

// Several tests count whole tables, so they rely on the base set-up handing each of them an empty
// schema.
class UserDbTest : public SqliteTest {
 protected:
  void SetUp() override {
    // db_ belongs to the base fixture, so its set-up has to run before the repository is built on
    // it.
    SqliteTest::SetUp();
    repo_ = NewUserDBRepo(db_);
  }

  std::shared_ptr<UserDBRepo> repo_;
};

TEST_F(UserDbTest, AddedAccountReadsBackByIdAndByUsername) {
  const User user = MakeUser("ada@example.com");
  ASSERT_TRUE(repo_->AddUser(user).ok());

  EXPECT_EQ(QueryText(file_, "SELECT Id FROM Users"), user.Id.ToString());
  EXPECT_EQ(QueryText(file_, "SELECT Username FROM Users"), "ada@example.com");

  auto by_id = repo_->FindByID(user.Id);
  // ASSERT ends the test on a failed lookup, so the checks below do not dereference a result that
  // holds an error.
  ASSERT_TRUE(by_id.ok()) << by_id.error().message();
  EXPECT_EQ(by_id->Id, user.Id);
  EXPECT_EQ(by_id->Username, "ada@example.com");
  EXPECT_EQ(by_id->Password, user.Password);
  EXPECT_EQ(by_id->Status, "Draft");  // the seventh column, ahead of the role
  EXPECT_EQ(by_id->Role, "Admin");
  EXPECT_EQ(by_id->FirstName, "Ada");
  EXPECT_EQ(by_id->LastName, "Lovelace");
  EXPECT_EQ(by_id->Email, "ada@example.com");
  // A new account has neither been changed nor had an earlier password; both must come back as
  // absent, not as blank values.
  EXPECT_FALSE(by_id->DateModified.has_value());
  EXPECT_FALSE(by_id->OldPassword.has_value());
  // MakeUser leaves DateCreated alone, so a value near the present shows that it was stamped when
  // the account was stored. One hour leaves room for a slow run and still catches a stamp that is
  // several hours off, as local time taken for UTC could be.
  const auto age = std::chrono::system_clock::now() - by_id->DateCreated.ToSysTime();
  EXPECT_LT(std::chrono::abs(age), std::chrono::hours(1));

  auto by_name = repo_->FindByUsername("ada@example.com");
  ASSERT_TRUE(by_name.ok()) << by_name.error().message();
  EXPECT_EQ(by_name->Id, user.Id);
}

TEST_F(UserDbTest, FindByUsernameLogsTheRecordWithoutPasswords) {
  User user = MakeUser("grace@example.com");
  ASSERT_TRUE(repo_->AddUser(user).ok());
  // Fills OldPassword too, so that both password columns hold a "$2b$" text that a careless log
  // line would show. It also turns the status from Draft to Active, which the expected line below
  // ends with.
  ASSERT_TRUE(repo_->ResetPassword(user.Id, user.Password, "$2b$10$previousHashValue").ok());

  LogCapture log;
  ASSERT_TRUE(repo_->FindByUsername("grace@example.com").ok());
  EXPECT_TRUE(log.Contains("Username: grace@example.com\n"));
  EXPECT_TRUE(log.Contains(user.Id.ToString()));
  // The fragment runs without a gap from the user name to the closing brace, so a password printed
  // anywhere between those fields would break the match.
  EXPECT_TRUE(log.Contains("grace@example.com Admin Ada Lovelace grace@example.com Active}"));
  EXPECT_FALSE(log.Contains("$2b$")) << log.Text();
}

TEST_F(UserDbTest, MissingAccountsGiveTheNoRowErrors) {
  LogCapture log;
  auto by_name = repo_->FindByUsername("nobody@example.com");
  ASSERT_FALSE(by_name.ok());
  EXPECT_EQ(by_name.error().kind(), Error::Kind::kNoRows);
  // The expected line is built from the returned error, so the log and the caller must get the
  // same text, whatever its wording.
  EXPECT_TRUE(log.Contains("Error finding user by username: " + by_name.error().message()));

  const Uuid id = Uuid::NewRandom();
  auto by_id = repo_->FindByID(id);
  ASSERT_FALSE(by_id.ok());
  // This lookup has a fixed text of its own, which other tests compare with to tell a missing
  // account from an unreadable one.
  EXPECT_EQ(by_id.error().message(), "user not found");
  EXPECT_EQ(by_id.error().kind(), Error::Kind::kNoRows);
  EXPECT_TRUE(log.Contains("Finding user with ID: " + id.ToString()));
}

// The lines of SQLite's plan for a statement of the dialect, its parameters left unbound.
std::string QueryPlan(const std::string& file, const SqlStatement& statement) {
  // Opens its own connection to the file. If the open or the prepare fails the result is an empty
  // string, and the caller's search for "SEARCH" then fails the test.
  sqlite3* db = nullptr;
  std::string plan;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    // With this prefix SQLite describes the plan and does not run the statement, so unbound
    // parameters do no harm.
    const std::string text = "EXPLAIN QUERY PLAN " + statement.text;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &query, nullptr) == SQLITE_OK) {
      while (sqlite3_step(query) == SQLITE_ROW) {
        // Column 3, counted from 0, is the readable detail of a plan row. SQLite owns the text
        // only until the next step, so it is copied at once.
        plan += reinterpret_cast<const char*>(sqlite3_column_text(query, 3));
        plan += "\n";
      }
    }
    // Finalizing goes before closing, because sqlite3_close refuses while a statement is still
    // alive. After a failed prepare the pointer is null and the call does nothing.
    sqlite3_finalize(query);
  }
  // Runs after a failed open as well, since SQLite usually hands back a handle even then and it
  // has to be released.
  sqlite3_close(db);
  return plan;
}

// Every sign-in finds its account by name: with many accounts, reading them all made each
// sign-in cost a pass over the table.
TEST_F(UserDbTest, LookupsByNameAndIdUseTheIndexAndMatchOnlyTheirAccount) {
  const User ada = MakeUser("ada@example.com");
  ASSERT_TRUE(repo_->AddUser(ada).ok());
  // With a single row in the table, a match on the wrong account could not show.
  ASSERT_TRUE(repo_->AddUser(MakeUser("grace@example.com")).ok());

  for (const SqlStatement* statement :
       {&SqliteDialect().FindByUsername, &SqliteDialect().FindByID}) {
    const std::string plan = QueryPlan(file_, *statement);
    // SEARCH means that SQLite goes to the matching rows through an index, SCAN that it visits the
    // whole table. The texts name the alias u, so renaming it in the dialect's statements breaks
    // both checks: the first would fail and the second would pass for nothing.
    EXPECT_NE(plan.find("SEARCH u USING INDEX"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN u"), std::string::npos) << plan;
  }

  auto by_name = repo_->FindByUsername("ADA@Example.com");  // names compare without case
  ASSERT_TRUE(by_name.ok()) << by_name.error().message();
  EXPECT_EQ(by_name->Id, ada.Id);
  auto by_id = repo_->FindByID(ada.Id);
  ASSERT_TRUE(by_id.ok()) << by_id.error().message();
  EXPECT_EQ(by_id->Username, "ada@example.com");
  // No name is no account, not the first one.
  auto empty = repo_->FindByUsername("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind(), Error::Kind::kNoRows);
}

TEST_F(UserDbTest, GetAllListsEveryAccountInOrderAndNothingOnAnEmptyTable) {
  // An empty table is a success with an empty list, unlike the single lookups, which answer
  // kNoRows.
  auto none = repo_->GetAll();
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());

  const User first = MakeUser("one@example.com");
  const User second = MakeUser("two@example.com");
  ASSERT_TRUE(repo_->AddUser(first).ok());
  ASSERT_TRUE(repo_->AddUser(second).ok());
  auto all = repo_->GetAll();
  ASSERT_TRUE(all.ok()) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  // Accounts are expected in the order they were added. The Ids are random, so a list sorted by Id
  // would fail this in about half of the runs.
  EXPECT_EQ((*all)[0].Id, first.Id);
  EXPECT_EQ((*all)[1].Id, second.Id);
}

TEST_F(UserDbTest, DuplicateUsernameIsRefusedWithoutQuotingTheValues) {
  ASSERT_TRUE(repo_->AddUser(MakeUser("same@example.com")).ok());
  // Differs from the first address only in letter case and has its own Id, so the refusal must
  // come from a uniqueness rule that ignores case, as the lookup by name does.
  auto duplicate = repo_->AddUser(MakeUser("SAME@example.com"));
  ASSERT_FALSE(duplicate.ok());
  // SQLite's constraint message names the column and not the value, which is what keeps the hash
  // out of it.
  EXPECT_NE(duplicate.error().message().find("UNIQUE"), std::string::npos);
  // Error texts reach log lines: they must not carry the bound password hash.
  EXPECT_EQ(duplicate.error().message().find("$2b$"), std::string::npos)
      << duplicate.error().message();
}

// Rows planted straight in the table, as another program could leave them.
struct PlantedRow {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // SQL literals that carry their own quotes, or NULL, in the form InsertUserSql takes them.
  std::string id, date_created, date_modified, old_password, first_name;
  bool readable;
  const char* error_part;  // part of the reading error when not readable
};

// gtest finds this by argument type and prints the row's name where it would otherwise dump the
// bytes of the struct.
void PrintTo(const PlantedRow& row, std::ostream* out) { *out << row.name; }

class UserDbPlantedRowTest : public UserDbTest, public testing::WithParamInterface<PlantedRow> {};

// One row is planted, then read by the list and by the lookup by name. A column that cannot be
// read must fail the whole list; leaving the row out would hide the account.
TEST_P(UserDbPlantedRowTest, ReadsOrFailsWithTheReadingError) {
  const PlantedRow& row = GetParam();
  ExecSql(file_, InsertUserSql(row.id, row.date_created, row.date_modified, row.old_password,
                               row.first_name, "planted@example.com"));
  auto all = repo_->GetAll();
  auto by_name = repo_->FindByUsername("planted@example.com");
  if (row.readable) {
    ASSERT_TRUE(all.ok()) << all.error().message();
    ASSERT_EQ(all->size(), 1u);
    ASSERT_TRUE(by_name.ok()) << by_name.error().message();
    // The readable rows spell one id in three ways: plain, upper case in braces, and as a URN.
    // Reading turns each into the lower-case form with hyphens.
    EXPECT_EQ(by_name->Id.ToString(), "6ba7b810-9dad-41d1-80b4-00c04fd430c8");
  } else {
    ASSERT_FALSE(all.ok());
    EXPECT_NE(all.error().message().find(row.error_part), std::string::npos)
        << all.error().message();
    ASSERT_FALSE(by_name.ok());
    // kGeneric keeps an unreadable row apart from kNoRows, which would tell the caller that there
    // is no such account.
    EXPECT_EQ(by_name.error().kind(), Error::Kind::kGeneric);
    EXPECT_NE(by_name.error().message().find(row.error_part), std::string::npos);
  }
}

// The single quotes are part of the value, because it is pasted into the INSERT as a literal.
const std::string kId = "'6ba7b810-9dad-41d1-80b4-00c04fd430c8'";
const std::string kDate = "'2026-12-15T10:24:00Z'";

// The first three rows must read, and the last three each spoil one column whose name the error
// has to contain. The lambda takes each test's suffix from the row, as in
// Rows/UserDbPlantedRowTest.ReadsOrFailsWithTheReadingError/IdNotAUuid.
INSTANTIATE_TEST_SUITE_P(
    Rows, UserDbPlantedRowTest,
    testing::Values(
        PlantedRow{"NullableColumnsNull", kId, kDate, "NULL", "NULL", "'Ada'", true, ""},
        PlantedRow{"UpperCaseBracedId", "'{6BA7B810-9DAD-41D1-80B4-00C04FD430C8}'", kDate, "NULL",
                   "NULL", "'Ada'", true, ""},
        PlantedRow{"UrnId", "'urn:uuid:6ba7b810-9dad-41d1-80b4-00c04fd430c8'", kDate, kDate,
                   "'old'", "'Ada'", true, ""},
        PlantedRow{"NullFirstName", kId, kDate, "NULL", "NULL", "NULL", false, "FirstName"},
        PlantedRow{"IdNotAUuid", "'not-a-uuid'", kDate, "NULL", "NULL", "'Ada'", false, "Id"},
        PlantedRow{"DateNotADate", kId, "'yesterday'", "NULL", "NULL", "'Ada'", false,
                   "DateCreated"}),
    [](const auto& info) { return std::string(info.param.name); });

// FindByID has its own text for a missing row, so this checks that a row which exists but cannot
// be read keeps its reading error.
TEST_F(UserDbTest, NullFirstNameFailsFindByID) {
  ExecSql(file_, InsertUserSql(kId, kDate, "NULL", "NULL", "NULL", "planted@example.com"));
  auto user = repo_->FindByID(*Uuid::Parse("6ba7b810-9dad-41d1-80b4-00c04fd430c8"));
  ASSERT_FALSE(user.ok());
  EXPECT_NE(user.error().message(), "user not found");
  EXPECT_NE(user.error().message().find("FirstName"), std::string::npos);
}

TEST_F(UserDbTest, DatesReadBackWithTheirOffset) {
  // One offset lies ahead of UTC and one behind, and the first date has a fraction. Both must come
  // back as written: 10:24:00.5+05:30 must not turn into the equal instant 04:54:00.5Z.
  ExecSql(file_, InsertUserSql(kId, "'2026-12-15T10:24:00.5+05:30'", "'2026-12-16T08:00:00-04:00'",
                               "NULL", "'Ada'", "planted@example.com"));
  auto user = repo_->FindByID(*Uuid::Parse("6ba7b810-9dad-41d1-80b4-00c04fd430c8"));
  ASSERT_TRUE(user.ok()) << user.error().message();
  EXPECT_EQ(user->DateCreated.ToRFC3339(), "2026-12-15T10:24:00.5+05:30");
  ASSERT_TRUE(user->DateModified.has_value());
  EXPECT_EQ(user->DateModified->ToRFC3339(), "2026-12-16T08:00:00-04:00");
}

TEST_F(UserDbTest, UpdateUserChangesOnlyItsFourFields) {
  User user = MakeUser("old@example.com", "Pending");
  ASSERT_TRUE(repo_->AddUser(user).ok());

  // The copy keeps the Id, which picks the row to update. Seven fields are then altered, of which
  // only the two names, the e-mail and the role may reach the table.
  User change = user;
  change.FirstName = "Grace";
  change.LastName = "Hopper";
  change.Email = "new@example.com";
  change.Role = "SA";
  change.Username = "changed-name";
  change.Password = "changed-password";
  change.Status = "Locked";
  ASSERT_TRUE(repo_->UpdateUser(change).ok());

  auto stored = repo_->FindByID(user.Id);
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(stored->FirstName, "Grace");
  EXPECT_EQ(stored->LastName, "Hopper");
  EXPECT_EQ(stored->Email, "new@example.com");
  EXPECT_EQ(stored->Role, "SA");
  // The user name is made from the e-mail when the account is added and does not follow a later
  // change, so from here on the two differ and the old address remains the name.
  EXPECT_EQ(stored->Username, "old@example.com");
  EXPECT_EQ(stored->Password, user.Password);
  EXPECT_EQ(stored->Status, "Pending");
  EXPECT_TRUE(stored->DateModified.has_value());
}

TEST_F(UserDbTest, StatusAndPasswordWrites) {
  User user = MakeUser("locked@example.com", "Locked");
  ASSERT_TRUE(repo_->AddUser(user).ok());

  // The store does not hold the status to a list of known words.
  ASSERT_TRUE(repo_->UpdateUserStatus(user.Id, "Anything at all").ok());
  EXPECT_EQ(repo_->FindByID(user.Id)->Status, "Anything at all");

  // Locked once more before the reset, so the Active read below can only come from ResetPassword.
  ASSERT_TRUE(repo_->UpdateUserStatus(user.Id, "Locked").ok());
  // The new hash comes first, then the history, which is stored as one string with its comma
  // untouched.
  ASSERT_TRUE(repo_->ResetPassword(user.Id, "$2b$10$new", "$2b$10$old1,$2b$10$old2").ok());
  auto stored = repo_->FindByID(user.Id);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->Status, "Active");
  EXPECT_EQ(stored->Password, "$2b$10$new");
  EXPECT_EQ(stored->OldPassword, "$2b$10$old1,$2b$10$old2");

  // Writes naming no account are not errors.
  const Uuid nobody = Uuid::NewRandom();
  // Success here says only that the statement ran. A caller who must know whether the account
  // exists has to look it up.
  EXPECT_TRUE(repo_->UpdateUserStatus(nobody, "Pending").ok());
  EXPECT_TRUE(repo_->ResetPassword(nobody, "x", "y").ok());
  User ghost = MakeUser("ghost@example.com");
  EXPECT_TRUE(repo_->UpdateUser(ghost).ok());
  EXPECT_TRUE(repo_->DeleteUser(nobody).ok());
}

TEST_F(UserDbTest, LoginLogsComposeTheFullNameNewestFirst) {
  User user = MakeUser("log@example.com");
  ASSERT_TRUE(repo_->AddUser(user).ok());

  auto none = repo_->GetLoginLogs(user.Id);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(repo_->LoginLog(user.Id, "Admin", "192.0.2.1").ok());
  // The two logins follow each other at once, so their dates can be nearly the same; the later one
  // must still be listed first.
  ASSERT_TRUE(repo_->LoginLog(user.Id, "Super Admin", "[2001:db8::1]").ok());
  auto logs = repo_->GetLoginLogs(user.Id);
  ASSERT_TRUE(logs.ok()) << logs.error().message();
  ASSERT_EQ(logs->size(), 2u);
  EXPECT_EQ((*logs)[0].LoginAs, "Super Admin");
  EXPECT_EQ((*logs)[0].IpAddress, "[2001:db8::1]");
  EXPECT_EQ((*logs)[1].LoginAs, "Admin");
  // LoginLog is given neither name nor e-mail, so both come from the account, with one blank
  // between "Ada" and "Lovelace".
  EXPECT_EQ((*logs)[1].FullName, "Ada Lovelace");
  EXPECT_EQ((*logs)[1].Email, "log@example.com");
  EXPECT_FALSE((*logs)[1].LoginDate.IsZero());

  // Another account's history stays apart.
  User other = MakeUser("other@example.com");
  ASSERT_TRUE(repo_->AddUser(other).ok());
  EXPECT_TRUE(repo_->GetLoginLogs(other.Id)->empty());
}

TEST_F(UserDbTest, DeleteUserLogsAndRemovesTheAccountWithItsLogs) {
  User user = MakeUser("gone@example.com");
  ASSERT_TRUE(repo_->AddUser(user).ok());
  ASSERT_TRUE(repo_->LoginLog(user.Id, "User", "192.0.2.9").ok());

  LogCapture log;
  ASSERT_TRUE(repo_->DeleteUser(user.Id).ok());
  EXPECT_TRUE(log.Contains("Deleting user with ID: " + user.Id.ToString()));
  EXPECT_EQ(repo_->FindByID(user.Id).error().message(), "user not found");
  // Counts the whole table, which is enough because this account wrote the only entry.
  EXPECT_EQ(QueryText(file_, "SELECT count(*) FROM LoginLogs"), "0");
}

// A login entry needs an existing account, unlike the status, password and field updates, which
// succeed without touching a row.
TEST_F(UserDbTest, LoginLogForAMissingAccountFails) {
  EXPECT_FALSE(repo_->LoginLog(Uuid::NewRandom(), "User", "192.0.2.1").ok());
}

TEST_F(UserDbTest, ConcurrentWritersLoseNothing) {
  User user = MakeUser("busy@example.com");
  ASSERT_TRUE(repo_->AddUser(user).ok());

  // A second pool on the same file stands for a second process.
  auto second_db = GetDB(testing_support::SqliteOptions(file_));
  ASSERT_TRUE(second_db.ok());
  auto second_repo = NewUserDBRepo(*second_db);

  constexpr int kWrites = 40;
  // The threads only count their failures, and the test thread checks the sum once after the
  // joins.
  std::atomic<int> failures{0};
  // Each pass adds one login entry for the shared account and one new account. The tag keeps the
  // writers' addresses apart ("a0@", "b0@", "c0@"), so a failure means a write was lost to
  // competition and not to a duplicate name.
  auto writer = [&](UserRepository& repo, const std::string& tag) {
    for (int i = 0; i < kWrites; ++i) {
      if (!repo.LoginLog(user.Id, tag, "192.0.2." + std::to_string(i)).ok()) ++failures;
      if (!repo.AddUser(MakeUser(tag + std::to_string(i) + "@example.com")).ok()) ++failures;
    }
  };
  // Two threads share the first pool and the third uses the second, so writers compete both inside
  // one pool and for the file.
  std::thread a(writer, std::ref(*repo_), "a");
  std::thread b(writer, std::ref(*repo_), "b");
  std::thread c(writer, std::ref(*second_repo), "c");
  a.join();
  b.join();
  c.join();

  EXPECT_EQ(failures.load(), 0);
  // Three writers with 40 passes each give 120 login entries, and 120 accounts plus the one added
  // at the start make 121.
  EXPECT_EQ(repo_->GetLoginLogs(user.Id)->size(), 3u * kWrites);
  EXPECT_EQ(repo_->GetAll()->size(), 3u * kWrites + 1);
  EXPECT_LE(db_->open_connections(), 4u);
}

TEST_F(UserDbTest, StatementsFailAsValuesWhenTheTablesGoAway) {
  User user = MakeUser("back@example.com");
  ASSERT_TRUE(repo_->AddUser(user).ok());
  // Runs on a connection of its own while the repository's pool stays in use, so the pool learns
  // of the change only from its next statement.
  ExecSql(file_, "DROP TABLE LoginLogs; DROP TABLE PayHistories; DROP TABLE Users;");

  auto all = repo_->GetAll();
  ASSERT_FALSE(all.ok());
  EXPECT_NE(all.error().message().find("Users"), std::string::npos) << all.error().message();
  EXPECT_FALSE(repo_->AddUser(user).ok());
  EXPECT_FALSE(repo_->FindByID(user.Id).ok());

  // The same pool serves again once the tables are back.
  auto reopened = GetDB(testing_support::SqliteOptions(file_));
  ASSERT_TRUE(reopened.ok());
  // Opening another pool on the file has created the tables again. The same user with the same Id
  // can be added, because the drop took the first row along.
  EXPECT_TRUE(repo_->AddUser(user).ok());
  EXPECT_TRUE(repo_->FindByID(user.Id).ok());
}

}  // namespace
}  // namespace tovarel
