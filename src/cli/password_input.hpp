#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "base/error.hpp"

namespace tovarel {

// Reads one line from `in` as a password. With ask_twice (a person at a terminal) it writes the
// prompt "Password: ", then "Password again: " and reads a second line, which must be the same.
// An error when the input ends before a password, or when the two lines differ.
Result<std::string> ReadPassword(std::istream& in, std::ostream& prompt, bool ask_twice);

// ReadPassword from standard input: asked twice, and not echoed, when it is a terminal.
Result<std::string> ReadPasswordFromStdin(std::ostream& prompt);

}  // namespace tovarel
