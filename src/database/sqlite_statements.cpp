#include "database/sqlite_statements.hpp"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <memory>
#include <string>

namespace tovarel {
namespace {

using sqlite_api::sqlite3;
using sqlite_api::sqlite3_stmt;

// More than this many kept statements on one connection (the stores use a few dozen) and all are
// finalised before another is kept: statements built at run time cannot pile up.
constexpr int kMostKept = 64;

// The connection beneath SOCI's session. The sanitizer's type check of the cast is left out: SOCI
// does not export the type information of its backends.
__attribute__((no_sanitize("vptr"))) sqlite3* Handle(soci::session& session) {
  return static_cast<soci::sqlite3_session_backend*>(session.get_backend())->conn_;
}

// Puts a kept statement back to its unbound, not-running state when the run ends, however it ends.
struct Rewind {
  void operator()(sqlite3_stmt* statement) const {
    sqlite_api::sqlite3_reset(statement);
    sqlite_api::sqlite3_clear_bindings(statement);
  }
};
// A statement used for this run only (one whose text SQLite does not give back whole).
struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite_api::sqlite3_finalize(statement); }
};

void FinalizeAll(sqlite3* db) {
  while (sqlite3_stmt* statement = sqlite_api::sqlite3_next_stmt(db, nullptr)) {
    sqlite_api::sqlite3_finalize(statement);
  }
}

Error Failure(sqlite3* db, const char* doing) {
  return Error(std::string(doing) + ": " + sqlite_api::sqlite3_errmsg(db));
}

// The kept statement of text, prepared now if there is none yet. kept says whether it stays with
// the connection after this run.
Result<sqlite3_stmt*> Prepared(sqlite3* db, const std::string& text, bool& kept) {
  int count = 0;
  for (sqlite3_stmt* s = sqlite_api::sqlite3_next_stmt(db, nullptr); s != nullptr;
       s = sqlite_api::sqlite3_next_stmt(db, s), ++count) {
    const char* sql = sqlite_api::sqlite3_sql(s);
    if (sql != nullptr && text == sql) {
      kept = true;
      return s;
    }
  }
  if (count >= kMostKept) FinalizeAll(db);
  sqlite3_stmt* statement = nullptr;
  if (sqlite_api::sqlite3_prepare_v3(db, text.c_str(), static_cast<int>(text.size()) + 1,
                                     SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    return Failure(db, "preparing the statement");
  }
  if (statement == nullptr) return Error("the statement is empty");
  // Text after the first statement, or text SQLite gives back otherwise than it was written,
  // would never be found again: such a statement is used once.
  const char* sql = sqlite_api::sqlite3_sql(statement);
  kept = sql != nullptr && text == sql;
  return statement;
}

Status Bind(sqlite3* db, sqlite3_stmt* statement, const SqlStatement& sql,
            const std::vector<const DbParam*>& ordered) {
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const std::string name = ":" + sql.params[i];
    const int index = sqlite_api::sqlite3_bind_parameter_index(statement, name.c_str());
    if (index == 0) return Error("the statement has no parameter " + name);
    int bound = SQLITE_OK;
    // The values outlive the run, so SQLite need not copy them (a null destructor: static).
    if (const auto* text = std::get_if<std::string>(ordered[i])) {
      bound = sqlite_api::sqlite3_bind_text(statement, index, text->data(),
                                            static_cast<int>(text->size()),
                                            sqlite_api::sqlite3_destructor_type{});
    } else if (const auto* number = std::get_if<double>(ordered[i])) {
      bound = sqlite_api::sqlite3_bind_double(statement, index, *number);
    } else {
      bound = sqlite_api::sqlite3_bind_null(statement, index);
    }
    if (bound != SQLITE_OK) return Failure(db, "binding a value");
  }
  return {};
}

DbCell ReadCell(sqlite3_stmt* statement, int column) {
  switch (sqlite_api::sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return DbNull{};
    case SQLITE_INTEGER:
      return static_cast<long long>(sqlite_api::sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite_api::sqlite3_column_double(statement, column);
    default: {  // text or blob
      const auto* bytes =
          reinterpret_cast<const char*>(sqlite_api::sqlite3_column_text(statement, column));
      const int size = sqlite_api::sqlite3_column_bytes(statement, column);
      return std::string(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(size));
    }
  }
}

}  // namespace

Result<std::vector<DbRow>> QueryKeptSqlite(soci::session& session, const SqlStatement& statement,
                                           const std::vector<const DbParam*>& ordered) {
  sqlite3* db = Handle(session);
  bool kept = false;
  auto prepared = Prepared(db, statement.text, kept);
  if (!prepared) return prepared.error();
  std::unique_ptr<sqlite3_stmt, Rewind> rewind(kept ? *prepared : nullptr);
  std::unique_ptr<sqlite3_stmt, Finalize> once(kept ? nullptr : *prepared);
  sqlite3_stmt* st = *prepared;

  if (auto bound = Bind(db, st, statement, ordered); !bound) return bound.error();
  std::vector<DbRow> rows;
  for (;;) {
    const int step = sqlite_api::sqlite3_step(st);
    if (step == SQLITE_DONE) return rows;
    if (step != SQLITE_ROW) return Failure(db, "reading the rows");
    // Counted at each row: a kept statement is prepared again by SQLite when the schema changed,
    // and "SELECT *" may then give more columns than before.
    const int columns = sqlite_api::sqlite3_data_count(st);
    DbRow cells;
    cells.reserve(static_cast<std::size_t>(columns));
    for (int column = 0; column < columns; ++column) cells.push_back(ReadCell(st, column));
    rows.push_back(std::move(cells));
  }
}

void FinalizeKeptStatements(soci::session& session) {
  if (session.get_backend_name() != "sqlite3") return;
  sqlite3* db = Handle(session);
  if (db != nullptr) FinalizeAll(db);
}

}  // namespace tovarel
