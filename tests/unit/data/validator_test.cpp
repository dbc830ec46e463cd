// The validator of the create and update actions, against a real SQLite file that holds one
// account, and against a database that cannot be opened: every case goes through the message
// tables, so a case states exactly what the administrator would read.
#include "validators/validator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "repositories/user_db.hpp"
#include "unit/data/sqlite_fixture.hpp"
#include "validators/validation_messages.hpp"

namespace tovarel {
namespace {

using testing_support::SqliteTest;

// The set-up stores two accounts, because the update cases need a second one to tell the account's
// own address from somebody else's.
constexpr const char* kStoredEmail = "taken@example.com";
constexpr const char* kStoredId = "0b6f3f3c-6f0e-4a43-9d7b-3f2f0e1c2a11";
constexpr const char* kOtherEmail = "other@example.com";
constexpr const char* kOtherId = "5d1c8a2e-7c3b-4e0f-8a6d-2b9e4f1a3c22";

// The create action's input; every field valid unless a case says otherwise.
struct Create {
  // The defaults form a valid input, here 9 characters with all four classes, so a case names only
  // the fields it is about. Designated initializers must follow the order of declaration, so
  // moving a field here means reordering the cases.
  std::string Password = "Secret12!";
  std::string Role = "Admin";
  std::string FirstName = "Ada";
  std::string LastName = "Lovelace";
  std::string Email = "new@example.com";
};

// The update action's input, for the stored account unless a case says otherwise.
struct Update {
  // Kept as text and parsed when the case runs, so a case has to give a well-formed UUID.
  std::string Id = kStoredId;
  // The stored account's own address, which makes the plain Update{} a test that the uniqueness
  // rule leaves the account itself out.
  std::string Email = kStoredEmail;
  std::string Role = "User";
  std::string FirstName = "Ada";
  std::string LastName = "Lovelace";
};

// The alternative held by input picks the action, and with it the Validate overload and the
// message table.
struct Case {
  const char* name;
  std::variant<Create, Update> input;
  // An empty list means that the input must pass.
  std::vector<std::string> messages;  // what the administrator reads, in order
  // Stands last with a default, so that only the cases about a failing database have to mention
  // it.
  bool database_down = false;
};

// Counts copies and not bytes: Repeat("é", 100) is 100 characters in 200 bytes, just within the
// limit for a name.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// One text serves every fault of the grammar, in both actions. It must stay above the table, since
// globals of one file are initialized in order and the cases copy it.
const std::string kBadEmail = "Email is not a valid email";

// Length cases sit on both sides of a limit and use multi-byte letters to prove that characters
// count: "Sécrè1!é" has 8 characters in 11 bytes and passes, "Séc1!éé" has 7 in 10 and fails.
// Within a field the first failure ends the checks, so a 13-character password without a capital
// reports only its length. The NUL case gives its length of 16, because a string built from the
// bare literal would stop at "ada". New cases need a telling name, as it is all that a failure
// prints to identify them.
const std::vector<Case> kCases = {
    // Every field valid.
    {"create: all valid", Create{}, {}},
    {"update: the account keeps its own address", Update{}, {}},

    // "required": on each field, in field order; a blank is content.
    {"create: every field empty",
     Create{.Password = "", .Role = "", .FirstName = "", .LastName = "", .Email = ""},
     {"Password is required", "Role is required", "FirstName is required", "LastName is required",
      "Email is required"}},
    {"update: every field empty",
     Update{.Id = "00000000-0000-0000-0000-000000000000",
            .Email = "",
            .Role = "",
            .FirstName = "",
            .LastName = ""},
     {"Id is required", "Email is required", "Role is required", "FirstName is required",
      "LastName is required"}},
    {"create: a blank role is content", Create{.Role = " "}, {}},

    // Password: required, min=8, max=12, pwd_complexity; the first failure ends the field.
    {"password: 7 characters",
     Create{.Password = "Secr1!x"},
     {"Password must be at least 8 characters"}},
    {"password: 8 characters with all four classes", Create{.Password = "Secre1!x"}, {}},
    {"password: 12 characters", Create{.Password = "Secret12!abc"}, {}},
    {"password: 13 characters, complexity not reached",
     Create{.Password = "secret12abcde"},
     {"Password must be at most 12 characters"}},
    {"password: '-' is not a special character",
     Create{.Password = "Secre1-x"},
     {"Password does not meet complexity requirements"}},
    {"password: a backslash is not a special character",
     Create{.Password = "Secret12\\x"},
     {"Password does not meet complexity requirements"}},
    {"password: no upper-case letter",
     Create{.Password = "secret12!"},
     {"Password does not meet complexity requirements"}},
    {"password: no lower-case letter",
     Create{.Password = "SECRET12!"},
     {"Password does not meet complexity requirements"}},
    {"password: no digit",
     Create{.Password = "Secretxx!"},
     {"Password does not meet complexity requirements"}},
    {"password: non-ASCII letters count as no class",
     Create{.Password = "ÄÖÜäöü1!"},
     {"Password does not meet complexity requirements"}},
    {"password: each of ! @ # $ % ^ & * counts", Create{.Password = "Ab1@#$%^&*"}, {}},

    // Characters, not bytes.
    {"password: 8 characters in 11 bytes", Create{.Password = "Sécrè1!é"}, {}},
    {"password: 12 characters in 15 bytes", Create{.Password = "Sécrè1!éabcd"}, {}},
    {"password: 7 characters in 10 bytes",
     Create{.Password = "Séc1!éé"},
     {"Password must be at least 8 characters"}},
    {"role: 10 non-ASCII letters", Create{.Role = "ÄÖÜäöüßÉÈÊ"}, {}},
    {"role: 11 characters", Create{.Role = "Administrat"}, {"Role must be at most 10 characters"}},
    {"update role: 11 characters",
     Update{.Role = "Supervisors"},
     {"Role must be at most 10 characters"}},
    {"first name: 100 two-byte characters", Create{.FirstName = Repeat("é", 100)}, {}},
    {"first name: 101 characters",
     Create{.FirstName = Repeat("a", 101)},
     {"FirstName must be at most 100 characters"}},
    {"last name: 100 four-byte characters", Create{.LastName = Repeat("😀", 100)}, {}},
    {"last name: 101 characters",
     Update{.LastName = Repeat("b", 101)},
     {"LastName must be at most 100 characters"}},

    // Every field is checked, failures in field order, one per field.
    {"create: three fields fail",
     Create{.Password = "short", .Role = "Administrator", .Email = "nobody"},
     {"Password must be at least 8 characters", "Role must be at most 10 characters", kBadEmail}},
    {"update: e-mail before role",
     Update{.Email = "nobody", .Role = "Administrator"},
     {kBadEmail, "Role must be at most 10 characters"}},

    // The e-mail grammar.
    {"email: plain", Create{.Email = "first.last+tag@mail.example.org"}, {}},
    {"email: every atom character", Create{.Email = "a!#$%&'*+-/=?^_`{|}~z@example.com"}, {}},
    {"email: quoted local part with a blank", Create{.Email = "\"ada lovelace\"@example.com"}, {}},
    {"email: quoted local part with @ and escapes",
     Create{.Email = "\"a@b\\\"c\\\\\"@example.com"},
     {}},
    {"email: empty quoted local part", Create{.Email = "\"\"@example.com"}, {kBadEmail}},
    {"email: unterminated quote", Create{.Email = "\"ada@example.com"}, {kBadEmail}},
    {"email: line break in quotes", Create{.Email = "\"a\r\nb\"@example.com"}, {kBadEmail}},
    {"email: non-ASCII local part and domain", Create{.Email = "josé@exämple.fr"}, {}},
    {"email: CJK address", Create{.Email = "用户@例子.广告"}, {}},
    {"email: U+00A0 is the first international character",
     Create{.Email = "a\u00a0b@example.com"},
     {}},
    {"email: U+FDD0 lies between the ranges", Create{.Email = "a\ufdd0b@example.com"}, {kBadEmail}},
    {"email: U+FFF0 lies above the ranges", Create{.Email = "a\ufff0b@example.com"}, {kBadEmail}},
    {"email: malformed UTF-8", Create{.Email = "ada\xff@example.com"}, {kBadEmail}},
    {"email: display name and angle brackets",
     Create{.Email = "Ada <ada@example.com>"},
     {kBadEmail}},
    {"email: angle brackets only", Create{.Email = "<ada@example.com>"}, {kBadEmail}},
    {"email: leading blank", Create{.Email = " ada@example.com"}, {kBadEmail}},
    {"email: trailing blank", Create{.Email = "ada@example.com "}, {kBadEmail}},
    {"email: one-label domain", Create{.Email = "ada@localhost"}, {kBadEmail}},
    {"email: no @", Create{.Email = "ada.example.com"}, {kBadEmail}},
    {"email: two @", Create{.Email = "ada@home@example.com"}, {kBadEmail}},
    {"email: empty local part", Create{.Email = "@example.com"}, {kBadEmail}},
    {"email: leading dot", Create{.Email = ".ada@example.com"}, {kBadEmail}},
    {"email: trailing dot in local part", Create{.Email = "ada.@example.com"}, {kBadEmail}},
    {"email: double dot in local part", Create{.Email = "ada..l@example.com"}, {kBadEmail}},
    {"email: double dot in domain", Create{.Email = "ada@example..com"}, {kBadEmail}},
    {"email: domain starts with a dot", Create{.Email = "ada@.example.com"}, {kBadEmail}},
    {"email: domain ends with a dot", Create{.Email = "ada@example.com."}, {kBadEmail}},
    {"email: label starts with '-'", Create{.Email = "ada@-example.com"}, {kBadEmail}},
    {"email: label ends with '-'", Create{.Email = "ada@example-.com"}, {kBadEmail}},
    {"email: '-' and '~' inside labels", Create{.Email = "ada@ex-am~ple.co-uk"}, {}},
    {"email: digits in labels", Create{.Email = "ada@123.example.c0m"}, {}},
    {"email: last label starts with a digit", Create{.Email = "ada@example.1com"}, {kBadEmail}},
    {"email: last label ends with a digit", Create{.Email = "ada@example.com1"}, {kBadEmail}},
    {"email: numeric top-level domain", Create{.Email = "ada@10.0.0.1"}, {kBadEmail}},
    {"email: address literal", Create{.Email = "ada@[10.0.0.1]"}, {kBadEmail}},
    {"email: blank inside", Create{.Email = "ada lovelace@example.com"}, {kBadEmail}},
    {"email: header injection",
     Create{.Email = "ada@example.com\r\nBcc: eve@example.com"},
     {kBadEmail}},
    {"email: NUL", Create{.Email = std::string("ada\0@example.com", 16)}, {kBadEmail}},
    {"update email: grammar applies too", Update{.Email = "ada@localhost"}, {kBadEmail}},

    // Uniqueness through the database.
    {"create: stored address", Create{.Email = kStoredEmail}, {"Email is already registered"}},
    {"create: stored address in other letter case",
     Create{.Email = "Taken@Example.COM"},
     {"Email is already registered"}},
    {"update: another account's address",
     Update{.Email = kOtherEmail},
     {"Email is already in use"}},
    {"update: the other account keeps its own address",
     Update{.Id = kOtherId, .Email = kOtherEmail},
     {}},
    {"update: a free address", Update{.Email = "free@example.com"}, {}},
    {"update: an unknown id with a free address",
     Update{.Id = "9e0b7c55-1111-4a4a-8b8b-123456789abc", .Email = "free@example.com"},
     {}},

    // A database that cannot answer fails the uniqueness rules, and only them.
    {"create: database down", Create{}, {"Email is already registered"}, true},
    {"update: database down", Update{}, {"Email is already in use"}, true},
    {"create: database down, malformed address never reaches it",
     Create{.Email = "nobody"},
     {kBadEmail},
     true},
};

// Holds two databases side by side: db_ with the stored accounts, and down_, on which no statement
// succeeds.
class ValidatorTest : public SqliteTest {
 protected:
  void SetUp() override {
    // Opens db_, which the repository below needs.
    SqliteTest::SetUp();
    auto repo = NewUserDBRepo(db_);
    for (const auto& [id, email] :
         {std::pair{kStoredId, kStoredEmail}, std::pair{kOtherId, kOtherEmail}}) {
      User user;
      // Fixed ids and not random ones, because the update cases have to name these accounts.
      user.Id = *Uuid::Parse(id);
      // Without an upper-case letter this text would fail the complexity rule. The repository
      // takes it, since the rules are the validator's and are not applied when storing.
      user.Password = "$2b$10$hash";
      user.Role = "User";
      user.FirstName = "Stored";
      user.LastName = "Account";
      user.Email = email;
      user.Status = "Active";
      // A failed ASSERT in the set-up makes gtest skip the test body, so no case runs against a
      // half-filled table.
      ASSERT_TRUE(repo->AddUser(user).ok());
    }
    // A database whose file lies in a directory that does not exist: every statement fails.
    ConnectionSpec down;
    // SQLite creates a missing file but not a missing directory, so the path below "missing"
    // cannot be opened. It hangs under the fixture's own directory, which keeps the case
    // independent of the machine.
    down.connect_string = (dir_.path() / "missing" / "tovarel.db").string();
    // One connection is enough, as the cases run one after another.
    down.pool_size = 1;
    down_ = Database::Open(down, SqliteDialect());
  }

  std::shared_ptr<Database> down_;
};

// All cases share one set of stored accounts. None of them stores its input, so their order does
// not matter, and an address accepted in one case is still free in the next.
TEST_F(ValidatorTest, MessageTable) {
  const auto up = NewValidator(db_);
  const auto down = NewValidator(down_);
  for (const Case& c : kCases) {
    // Only the database behind the uniqueness rules differs between the two validators; the other
    // rules must answer alike on both.
    const Validator& validator = c.database_down ? *down : *up;
    std::vector<std::string> messages;
    // get_if gives null when the case holds an Update, so one expression both tests the kind and
    // reaches the input.
    if (const auto* create = std::get_if<Create>(&c.input)) {
      User user;
      user.Password = create->Password;
      user.Role = create->Role;
      user.FirstName = create->FirstName;
      user.LastName = create->LastName;
      user.Email = create->Email;
      // Only the five input fields are set. The user's Id, name and status stay as constructed,
      // and the all-valid case shows that the create rules do not ask for them.
      messages = CreateMessages(validator.Validate(user));
    } else {
      const auto& input = std::get<Update>(c.input);
      UpdateUser update;
      update.Id = *Uuid::Parse(input.Id);
      update.Email = input.Email;
      update.Role = input.Role;
      update.FirstName = input.FirstName;
      update.LastName = input.LastName;
      // The update action has a message table of its own: an address taken by another account
      // reads "already in use" here, but "already registered" on create.
      messages = UpdateMessages(validator.Validate(update));
    }
    // Compares the whole list, so a missing, extra or misplaced message fails the case. EXPECT
    // lets the remaining cases run, and the name tells which one failed.
    EXPECT_EQ(messages, c.messages) << c.name;
  }
}

// Failures carry the declared field name, the bare tag and the parameter as written.
TEST_F(ValidatorTest, FailuresCarryFieldTagAndParameter) {
  User user;
  // 13 characters: "required" and "min" pass and "max" fails, which ends the field.
  user.Password = "Secret12!xyz0";
  user.Role = "Admin";
  user.FirstName = "Ada";
  user.LastName = "Lovelace";
  // Well formed but already stored, so the check gets past the grammar and fails at uniqueness.
  user.Email = kStoredEmail;
  // The parameter stays text, "12" and not a number, and is empty for a rule that has none. Fields
  // that pass leave no entry, so the list holds two failures for five fields.
  EXPECT_EQ(
      NewValidator(db_)->Validate(user),
      (std::vector<FieldError>{{"Password", "max", "12"}, {"Email", "unique_email_create", ""}}));
}

// Rules that no action's table names: the create action says "is invalid", the update action
// says nothing.
TEST(ValidationMessagesTest, RulesWithoutAText) {
  // The failures are written by hand, so this tests the message tables alone, with neither a
  // validator nor a database.
  const std::vector<FieldError> failures = {{"Id", "uuid", ""}, {"Password", "pwd_complexity", ""}};
  EXPECT_EQ(CreateMessages(failures),
            (std::vector<std::string>{"Id is invalid",
                                      "Password does not meet complexity requirements"}));
  // Both failures vanish here, so an empty message list from the update action does not by itself
  // prove that the input passed.
  EXPECT_EQ(UpdateMessages(failures), std::vector<std::string>{});
}

TEST(ValidatorRulesTest, UnknownRuleFailsAndTheRuleListStopsThere) {
  // Built directly and not through NewValidator, so it has no database and no uniqueness rules.
  Validator validator;
  // A tripwire in the place of the complexity rule: it runs only if the password's rule list goes
  // on after a failure.
  validator.RegisterValidation("pwd_complexity", [](const FieldValue&, std::string_view) {
    // ADD_FAILURE records the failure without returning, so it can be used in a function that
    // returns a value. The true after it keeps the tripwire from adding an entry of its own to the
    // result.
    ADD_FAILURE() << "a rule after a failing one ran";
    return true;
  });
  User user;
  // Fails "required", the first rule of the field, so the length and complexity rules must not
  // run.
  user.Password = "";
  user.Role = "Admin";
  user.FirstName = "Ada";
  user.LastName = "Lovelace";
  // Has to satisfy the grammar, or the list would stop there and never reach the unregistered
  // rule.
  user.Email = "ada@example.com";
  // "unique_email_create" is not registered on a bare Validator: it fails rather than passes.
  EXPECT_EQ(validator.Validate(user),
            (std::vector<FieldError>{{"Password", "required", ""},
                                     {"Email", "unique_email_create", ""}}));
}

}  // namespace
}  // namespace tovarel
