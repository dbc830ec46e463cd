/*
 * Runs the create-user command in process with argument lists, a password reader supplied by the
 * test and string streams for output. Each check combines the exit code, what was printed and the
 * rows in the Users table. A successful run prints only the new id, while a refused one writes its
 * reason to the error stream and stores nothing.
 */
#include "cli/create_user.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "base/logger.hpp"
#include "crypto/passwords.hpp"
#include "repositories/user_db.hpp"
#include "unit/data/sqlite_fixture.hpp"

namespace tovarel {
namespace {

using testing_support::QueryText;
using testing_support::SqliteTest;

// The & is one of the special characters the command accepts; a hyphen is not, as the
// Corr3ct-Horse row below shows.
constexpr const char* kPassword = "Corr3ct&Horse";

class CreateUserTest : public SqliteTest {
 protected:
  // typed: what standard input holds; nothing: the reader found no password there.
  int Run(const std::vector<std::string>& args, std::optional<std::string> typed = std::nullopt) {
    // Output and counter are reset on each run, so checks after a second Run in the same test see
    // only that run.
    out_.str("");
    err_.str("");
    asked_ = 0;
    const auto read = [&]() -> Result<std::string> {
      ++asked_;
      // No value and an empty string are different cases: the first makes the reader fail, the
      // second is a password that was read but is empty.
      if (!typed) return Error("no password on standard input");
      return *typed;
    };
    return RunCreateUser(args, db_, read, out_, err_);
  }

  // The count comes back as text, so it is compared with strings such as "2".
  std::string AccountCount() { return QueryText(file_, "SELECT count(*) FROM Users"); }

  std::ostringstream out_, err_;
  int asked_ = 0;  // times the password was read from standard input
};

TEST_F(CreateUserTest, StoresAnActiveAccountAndPrintsItsId) {
  LogCapture log;
  // Mixes the forms "--first=Ada" and "--last Lovelace", since both ways of giving a value must
  // work.
  ASSERT_EQ(Run({"--email", "admin@example.com", "--password", kPassword, "--role", "SA",
                 "--first=Ada", "--last", "Lovelace"}),
            0)
      << err_.str();

  std::string printed = out_.str();
  // Fatal, because back() on an empty string is undefined.
  ASSERT_FALSE(printed.empty());
  ASSERT_EQ(printed.back(), '\n');
  // Without the newline the whole output has to parse as an id, so any extra text would fail here.
  printed.pop_back();
  const auto id = Uuid::Parse(printed);
  ASSERT_TRUE(id.has_value()) << printed;
  // In the form xxxxxxxx-xxxx-4xxx the third group starts at index 14 (8 + 1 + 4 + 1), and its
  // first digit is the version.
  EXPECT_EQ(printed[14], '4');  // a random (version 4) id

  auto user = NewUserDBRepo(db_)->FindByID(*id);
  ASSERT_TRUE(user.ok()) << user.error().message();
  EXPECT_EQ(user->Username, "admin@example.com");
  EXPECT_EQ(user->Email, "admin@example.com");
  EXPECT_EQ(user->Role, "SA");
  EXPECT_EQ(user->Status, "Active");
  EXPECT_EQ(user->FirstName, "Ada");
  EXPECT_EQ(user->LastName, "Lovelace");
  // Verified against the stored hash rather than compared with a new one, because a salted hash
  // differs each time.
  EXPECT_TRUE(CheckPasswordHash(kPassword, user->Password));

  // The password shows up nowhere but as its hash.
  EXPECT_EQ(out_.str().find(kPassword), std::string::npos);
  EXPECT_EQ(err_.str().find(kPassword), std::string::npos);
  EXPECT_FALSE(log.Contains(kPassword));
}

// Without --password the password comes from standard input, and only once the other fields
// pass, so a mistyped address never asks for it.
TEST_F(CreateUserTest, ThePasswordCanComeFromStandardInput) {
  ASSERT_EQ(Run({"--email", "ada@example.com", "--role", "User"}, std::string(kPassword)), 0)
      << err_.str();
  EXPECT_EQ(asked_, 1);
  auto user = NewUserDBRepo(db_)->FindByUsername("ada@example.com");
  ASSERT_TRUE(user.ok()) << user.error().message();
  EXPECT_TRUE(CheckPasswordHash(kPassword, user->Password));

  // Text is waiting on standard input, yet it must not be read when the option supplies the
  // password.
  EXPECT_EQ(Run({"--email", "bob@example.com", "--password", kPassword, "--role", "User"},
                std::string("ignored")),
            0);
  EXPECT_EQ(asked_, 0) << "--password wins";

  // The password on offer is valid, so exit code 2 comes from the address alone, and the reader
  // must not have been called.
  EXPECT_EQ(Run({"--email", "not-an-address", "--role", "User"}, std::string(kPassword)), 2);
  EXPECT_EQ(asked_, 0);
  EXPECT_EQ(Run({"--email", "cy@example.com", "--role", "User"}), 2);
  EXPECT_NE(err_.str().find("create-user: no password on standard input"), std::string::npos)
      << err_.str();
  EXPECT_EQ(Run({"--email", "cy@example.com", "--role", "User"}, std::string()), 2);
  EXPECT_NE(err_.str().find("--password is required"), std::string::npos) << err_.str();
  // A password from standard input has to meet the same rules as one given as an option.
  EXPECT_EQ(Run({"--email", "cy@example.com", "--role", "User"}, std::string("weak")), 2);
  EXPECT_NE(err_.str().find("--password needs"), std::string::npos) << err_.str();
  // Only ada and bob were stored; the four refused runs left nothing behind.
  EXPECT_EQ(AccountCount(), "2");
}

TEST_F(CreateUserTest, StatusAndNamesAreOptional) {
  ASSERT_EQ(Run({"--email=u@example.com", "--password=" + std::string(kPassword), "--role=User",
                 "--status", "Draft"}),
            0)
      << err_.str();
  // In SQLite, joining with NULL gives NULL, so "Draft//" also proves that the omitted names are
  // stored as empty strings.
  EXPECT_EQ(QueryText(file_, "SELECT Status || '/' || FirstName || '/' || LastName FROM Users"),
            "Draft//");
}

TEST_F(CreateUserTest, ADuplicateEmailIsRefusedWhateverItsCase) {
  ASSERT_EQ(Run({"--email", "dup@example.com", "--password", kPassword, "--role", "SA"}), 0);
  EXPECT_NE(Run({"--email", "DUP@Example.com", "--password", kPassword, "--role", "User"}), 0);
  EXPECT_NE(err_.str().find("already exists"), std::string::npos) << err_.str();
  // The first run printed an id, but Run has cleared it, so this concerns the refused run only.
  EXPECT_TRUE(out_.str().empty());
  EXPECT_EQ(AccountCount(), "1");
}

TEST_F(CreateUserTest, InvalidInputStoresNothing) {
  const std::string p = kPassword;
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Lengths sit just past their limits: 73 bytes against 72 for the password and 101 characters
  // against 100 for the names. The password "a" must list each missing requirement, while
  // Corr3ct-Horse lacks only the special character and must name just that.
  const Case cases[] = {
      {{"--password", p, "--role", "SA"}, "--email is required"},
      {{"--email", "", "--password", p, "--role", "SA"}, "--email is required"},
      {{"--email", "not-an-address", "--password", p, "--role", "SA"}, "not an e-mail address"},
      {{"--email", "a@b", "--password", p, "--role", "SA"}, "not an e-mail address"},
      {{"--email", "a b@example.com", "--password", p, "--role", "SA"}, "not an e-mail address"},
      {{"--email", "a@example.com", "--role", "SA"}, "no password on standard input"},
      {{"--email", "a@example.com", "--password", "", "--role", "SA"}, "--password is required"},
      {{"--email", "a@example.com", "--password", std::string(73, 'x'), "--role", "SA"},
       "longer than 72 bytes"},
      {{"--email", "a@example.com", "--password", "a", "--role", "SA"},
       "--password needs at least 8 characters, an upper-case letter, a digit and one of "
       "! @ # $ % ^ & *"},
      {{"--email", "a@example.com", "--password", "Corr3ct-Horse", "--role", "SA"},
       "--password needs one of ! @ # $ % ^ & *"},
      {{"--email", "a@example.com", "--password", p}, "--role is required"},
      {{"--email", "a@example.com", "--password", p, "--role", "Administrator"},
       "--role is longer than 10"},
      {{"--email", "a@example.com", "--password", p, "--role", "SA", "--first",
        std::string(101, 'f')},
       "--first is longer than 100"},
      {{"--email", "a@example.com", "--password", p, "--role", "SA", "--last",
        std::string(101, 'l')},
       "--last is longer than 100"},
      {{"--email", "a@example.com", "--password", p, "--role", "SA", "--status", ""},
       "--status must not be empty"},
      {{"--email", "a@example.com", "--password", p, "--role", "SA", "--colour", "red"},
       "unknown option --colour"},
      {{"--email", "a@example.com", "--password", p, "--role"}, "--role needs a value"},
      {{"--email", "a@example.com", "--email", "b@example.com", "--password", p, "--role", "SA"},
       "given twice"},
      {{"a@example.com", "--password", p, "--role", "SA"}, "unexpected argument"},
  };
  for (const auto& c : cases) {
    // Run gets no typed text here, so the row without --password ends in the reader's error.
    EXPECT_NE(Run(c.args), 0) << c.message;
    EXPECT_NE(err_.str().find(c.message), std::string::npos) << c.message << "\n" << err_.str();
    // A message must not repeat the password, even when another option is at fault.
    EXPECT_EQ(err_.str().find(p), std::string::npos) << c.message;
    EXPECT_TRUE(out_.str().empty()) << c.message;
  }
  EXPECT_EQ(AccountCount(), "0");
}

// Both names are exactly at the limit of 100 characters. Counting bytes would see 200 in the
// accented one and refuse it.
TEST_F(CreateUserTest, UnicodeNamesCountCharactersNotBytes) {
  const std::string name(100, 'x');
  std::string accented;
  for (int i = 0; i < 100; ++i) accented += "é";  // 200 bytes, 100 characters
  EXPECT_EQ(Run({"--email", "e@example.com", "--password", kPassword, "--role", "Usér", "--first",
                 accented, "--last", name}),
            0)
      << err_.str();
}

TEST_F(CreateUserTest, HelpPrintsTheUsage) {
  // Help succeeds without the options that are otherwise required, and the usage goes to standard
  // output.
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_EQ(out_.str(), CreateUserUsage());
  EXPECT_NE(CreateUserUsage().find("create-user --email E [--password P] --role R"),
            std::string::npos);
  EXPECT_EQ(AccountCount(), "0");
}

}  // namespace
}  // namespace tovarel
