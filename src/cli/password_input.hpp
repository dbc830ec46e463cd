#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace tovarel {

// Reads one line from standard input as a password; nothing at the end of input. On a terminal it
// first writes "Password: " to prompt and keeps the typed line from being echoed.
std::optional<std::string> ReadPasswordFromStdin(std::ostream& prompt);

}  // namespace tovarel
