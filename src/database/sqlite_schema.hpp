#pragma once

#include <string_view>

namespace tovarel {

// The SQLite schema script, built into the program (from database/sqlite/schema.sql) so that a
// deployment needs no copy of it beside the program.
extern const std::string_view kSqliteSchema;

}  // namespace tovarel
