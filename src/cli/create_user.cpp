/*
 * Runs the create-user command: it parses the arguments, checks the fields, gets and checks the
 * password, looks for an account already using the address, then hashes the password and stores
 * the account. A step that fails writes its message to err and ends the run with an exit code, so
 * nothing is stored until the earlier steps have passed. The repository, the password reader and
 * both streams come from the caller; the overload taking a Database only wraps it in a UserDBRepo.
 */
#include "cli/create_user.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "base/utf8.hpp"
#include "crypto/password_rule.hpp"
#include "crypto/passwords.hpp"
#include "mail/email_address.hpp"
#include "models/field_limits.hpp"
#include "repositories/user_db.hpp"

namespace tovarel {
namespace {

// Exit codes: 1 when the input was accepted but the account could not be made, 2 when the
// arguments or the password were refused.
constexpr int kCannotCreate = 1;
constexpr int kBadArguments = 2;

// The options that take a value; --help takes none and is handled apart.
const char* const kOptions[] = {"email", "password", "role", "first", "last", "status"};

struct Arguments {
  // Holds only options that were given, so a missing option can be told from an empty one.
  std::map<std::string, std::string> values;
  bool help = false;
};

Result<Arguments> ParseArguments(const std::vector<std::string>& args) {
  Arguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Parsing goes on after --help, so a bad argument behind it is still reported as an error.
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) return Error("unexpected argument \"" + arg + "\"");
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    // Splits at the first '=', so a value may contain more of them: "--last=a=b" gives "a=b". The
    // value is copied out before name is cut short.
    if (auto equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (std::find(std::begin(kOptions), std::end(kOptions), name) == std::end(kOptions)) {
      return Error("unknown option --" + name);
    }
    if (!value) {
      if (i + 1 >= args.size()) return Error("--" + name + " needs a value");
      // The next argument is the value whatever it looks like, even with leading dashes. Advancing
      // i keeps the loop from reading it again as an option.
      value = args[++i];
    }
    if (parsed.values.count(name) != 0) return Error("--" + name + " is given twice");
    parsed.values[name] = *value;
  }
  return parsed;
}

// Lowers ASCII letters only, whatever the locale; other bytes stay as they are.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The first thing wrong with the account's fields, if any.
std::optional<std::string> Problem(const User& user) {
  if (user.Email.empty()) return "--email is required";
  // The address is limited in bytes, while the fields below are limited in code points, so an
  // accented letter counts once there.
  if (user.Email.size() > 320 || !IsEmailAddress(user.Email))
    return "--email is not an e-mail address";
  if (user.Role.empty()) return "--role is required";
  if (CodePointCount(user.Role) > kMaxRoleChars) return "--role is longer than 10 characters";
  if (CodePointCount(user.FirstName) > kMaxNameChars)
    return "--first is longer than 100 characters";
  if (CodePointCount(user.LastName) > kMaxNameChars) return "--last is longer than 100 characters";
  if (user.Status.empty()) return "--status must not be empty";
  if (CodePointCount(user.Status) > kMaxStatusChars) return "--status is longer than 20 characters";
  return std::nullopt;
}

std::optional<std::string> PasswordProblem(const std::string& password) {
  if (password.empty()) return "--password is required (or type it on standard input)";
  // Counted in bytes because bcrypt uses no more than 72 bytes of a password; a two-byte character
  // counts twice.
  if (password.size() > kBcryptMaxPasswordBytes) return "--password is longer than 72 bytes";
  if (auto shortfall = PasswordRuleShortfall(password)) return "--password needs " + *shortfall;
  return std::nullopt;
}

// The fallback stands in only for an option that was not given: "--status=" yields an empty text,
// which Problem then refuses.
std::string Value(const Arguments& parsed, const std::string& name, std::string fallback = {}) {
  auto found = parsed.values.find(name);
  return found == parsed.values.end() ? fallback : found->second;
}

}  // namespace

// The limits and the default status are written out by hand here, so they have to be kept in step
// with Problem, PasswordProblem and RunCreateUser.
std::string CreateUserUsage() {
  return "Usage: tovarel create-user --email E [--password P] --role R [--first F] [--last L] "
         "[--status S]\n"
         "\n"
         "Creates an account whose user name is its e-mail address and prints its id.\n"
         "\n"
         "  --email E     e-mail address, also the user name (required)\n"
         "  --password P  password: at least 8 characters with an upper-case letter, a\n"
         "                lower-case letter, a digit and one of ! @ # $ % ^ & *, at most 72\n"
         "                bytes; stored as a bcrypt hash. Without it the password is read from\n"
         "                standard input (asked twice, not echoed, on a terminal)\n"
         "  --role R      role, at most 10 characters: SA, Admin or User (required)\n"
         "  --first F     first name, at most 100 characters\n"
         "  --last L      last name, at most 100 characters\n"
         "  --status S    account state (default Active)\n"
         "  --help        show this text\n";
}

int RunCreateUser(const std::vector<std::string>& args, UserRepository& users,
                  const PasswordReader& read_password, std::ostream& out, std::ostream& err) {
  auto parsed = ParseArguments(args);
  if (!parsed) {
    err << "create-user: " << parsed.error().message() << "\n\n" << CreateUserUsage();
    return kBadArguments;
  }
  if (parsed->help) {
    out << CreateUserUsage();
    return 0;
  }

  User user;
  user.Email = Value(*parsed, "email");
  user.Username = user.Email;
  user.Role = Value(*parsed, "role");
  user.FirstName = Value(*parsed, "first");
  user.LastName = Value(*parsed, "last");
  user.Status = Value(*parsed, "status", "Active");
  // Comes before the password is read, so nobody is asked to type one for fields that will be
  // refused.
  if (auto problem = Problem(user)) {
    err << "create-user: " << *problem << "\n";
    return kBadArguments;
  }
  // Without --password the password is read from standard input, so that it appears in neither
  // the process list nor the shell history.
  std::string password = Value(*parsed, "password");
  // Asks whether the option was given, not whether it is empty: "--password=" does not prompt and
  // is refused by PasswordProblem.
  if (parsed->values.count("password") == 0) {
    auto typed = read_password();
    if (!typed) {
      err << "create-user: " << typed.error().message() << "\n";
      return kBadArguments;
    }
    password = std::move(typed.value());
  }
  if (auto problem = PasswordProblem(password)) {
    err << "create-user: " << *problem << "\n";
    return kBadArguments;
  }

  auto existing = users.GetAll();
  if (!existing) {
    err << "create-user: cannot read the accounts: " << existing.error().message() << "\n";
    return kCannotCreate;
  }
  const std::string email = Lower(user.Email);
  for (const auto& other : *existing) {
    if (Lower(other.Email) == email || Lower(other.Username) == email) {
      err << "create-user: an account with the e-mail address " << user.Email
          << " already exists\n";
      return kCannotCreate;
    }
  }

  // Left until after the duplicate check because bcrypt is slow by design.
  auto hash = HashPassword(password);
  if (!hash) {
    err << "create-user: cannot hash the password: " << hash.error().message() << "\n";
    return kCannotCreate;
  }
  // Only the hash enters the User, so the typed password is not handed to the repository.
  user.Password = *hash;
  user.Id = Uuid::NewRandom();
  if (auto stored = users.AddUser(user); !stored) {
    err << "create-user: cannot store the account: " << stored.error().message() << "\n";
    return kCannotCreate;
  }
  // On success the id is all that goes to out, so a script can capture it.
  out << user.Id.ToString() << "\n";
  return 0;
}

int RunCreateUser(const std::vector<std::string>& args, std::shared_ptr<Database> db,
                  const PasswordReader& read_password, std::ostream& out, std::ostream& err) {
  UserDBRepo users(std::move(db));
  return RunCreateUser(args, users, read_password, out, err);
}

}  // namespace tovarel
