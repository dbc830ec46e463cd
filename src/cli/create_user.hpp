#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "database/database.hpp"
#include "repositories/user_repository.hpp"

namespace tovarel {

// The help text of `tovarel create-user`.
std::string CreateUserUsage();

// Asks for the password when --password is not given; an error says why none was read.
using PasswordReader = std::function<Result<std::string>()>;

// `tovarel create-user --email E [--password P] --role R [--first F] [--last L] [--status S]`,
// given the arguments after "create-user" ("--name value" or "--name=value"). Stores a new
// account (user name = e-mail, bcrypt hash of the password, a new random id, status "Active"
// unless given) and prints its id on `out`. Without --password, read_password supplies it once
// the other fields have passed their checks. The password must meet the password rule
// (crypto/password_rule.hpp) within bcrypt's 72 bytes. Invalid input or an e-mail already in use is
// a message on `err` and a non-zero result, with nothing stored. The password is never printed.
// Returns 0 on success, 1 when the account cannot be made, 2 for unusable arguments; "--help"
// prints the usage and returns 0.
int RunCreateUser(const std::vector<std::string>& args, UserRepository& users,
                  const PasswordReader& read_password, std::ostream& out, std::ostream& err);
int RunCreateUser(const std::vector<std::string>& args, std::shared_ptr<Database> db,
                  const PasswordReader& read_password, std::ostream& out, std::ostream& err);

}  // namespace tovarel
