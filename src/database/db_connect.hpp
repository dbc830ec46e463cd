#pragma once

#include <memory>

#include "base/error.hpp"
#include "database/database.hpp"
#include "database/database_options.hpp"

namespace tovarel {

// How the pool for options opens its connections (nothing is opened here); an error when the
// options cannot make a connection string (see SqlServerConnectionFor).
Result<ConnectionSpec> ConnectionSpecFor(const DatabaseOptions& options);

// Opens the process's connection pool and checks that the database answers. A new SQLite file is
// created with its schema first. On failure (settings that make no connection string included)
// logs "Error open connection:" or "Error ping:"
// followed directly by the error text, and returns the error; on success logs
// "✅ SQL Server connected", or for SQLite "✅ SQLite connected:" and the file.
Result<std::shared_ptr<Database>> GetDB(const DatabaseOptions& options);

}  // namespace tovarel
