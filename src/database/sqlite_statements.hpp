#pragma once

#include <vector>

#include "base/error.hpp"
#include "database/db_value.hpp"
#include "database/dialect.hpp"

namespace soci {
class session;
}

namespace tovarel {

// Statements that read rows run straight on an SQLite connection, each prepared once and kept
// with the connection for the statements after it, so that a listing does not parse its SQL
// again at every call. The kept statements belong to the connection: FinalizeKeptStatements must
// run before it closes.

// The rows of statement on session (an SQLite one), with ordered the value of each of
// statement.params in turn. Cells are read by what the row holds: text (and blobs) as text, whole
// numbers as long long, other numbers as double, and NULL.
Result<std::vector<DbRow>> QueryKeptSqlite(soci::session& session, const SqlStatement& statement,
                                           const std::vector<const DbParam*>& ordered);

// Finalises every statement kept on session. Nothing happens for a connection of another kind.
void FinalizeKeptStatements(soci::session& session);

}  // namespace tovarel
