#pragma once

#include <chrono>
#include <string>

#include "base/error.hpp"

namespace tovarel {

// Makes an SQLite database file ready for the pool: creates its directory when missing, switches
// the file to write-ahead logging and, when the file has no Users table yet (a new file), applies
// the schema script at schema_path (the built-in one when it is empty) in one transaction. An
// unreadable or foreign file is an error.
Status PrepareSqliteFile(const std::string& path, const std::string& schema_path,
                         std::chrono::milliseconds busy_timeout);

}  // namespace tovarel
