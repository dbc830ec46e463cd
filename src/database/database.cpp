#include "database/database.hpp"

#include <soci/odbc/soci-odbc.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <stdexcept>

#include "database/connection_pool.hpp"
#include "database/freetds_conf_file.hpp"
#include "database/odbc_results.hpp"
#include "database/sqlite_statements.hpp"

namespace tovarel {
namespace {

// Storage for one bound parameter; it must stay put until the statement has run.
struct BoundValue {
  std::string text;
  double number = 0;
  soci::indicator indicator = soci::i_ok;
};

std::unique_ptr<soci::session> OpenSession(const ConnectionSpec& spec) {
  auto session = std::make_unique<soci::session>();
  if (spec.backend == DbBackend::kOdbc) {
    soci::connection_parameters parameters(soci::odbc, spec.connect_string);
    // Never wait for a dialog that cannot appear: a missing detail is an error.
    parameters.set_option(soci::odbc_option_driver_complete, "0");
    session->open(parameters);
  } else {
    session->open(soci::sqlite3, spec.connect_string);
  }
  for (const auto& statement : spec.setup) *session << statement;
  return session;
}

// The ODBC statement handle beneath SOCI's statement. The sanitizer's type check of the cast is
// left out: SOCI does not export the type information of its backends.
__attribute__((no_sanitize("vptr"))) SQLHSTMT OdbcHandle(soci::statement& st) {
  return static_cast<soci::odbc_statement_backend*>(st.get_backend())->hstmt_;
}

// True when the file that an SQLite connection holds open is no longer the one at its path: it
// was moved, removed or replaced (say by an operator restoring a copy). Such a connection would go
// on reading and writing a file that is no longer the database, so it is not used again.
__attribute__((no_sanitize("vptr"))) bool SqliteFileMoved(soci::session& session) {
  if (session.get_backend_name() != "sqlite3") return false;
  auto* backend = static_cast<soci::sqlite3_session_backend*>(session.get_backend());
  int moved = 0;
  if (sqlite_api::sqlite3_file_control(backend->conn_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) !=
      SQLITE_OK) {
    return false;
  }
  return moved != 0;
}

// SQLSTATE class 08, "connection exception": the connection itself is gone.
bool ConnectionLost(const soci::soci_error& e) {
  const auto* odbc = dynamic_cast<const soci::odbc_soci_error*>(&e);
  if (odbc == nullptr) return false;
  const SQLCHAR* state = odbc->odbc_error_code();
  return state[0] == '0' && state[1] == '8';
}

// Runs the statement once; a driver failure throws. A read integer comes back as a row of one
// cell. Rows are read here only through ODBC.
Result<std::vector<DbRow>> RunStatement(soci::session& session, const SqlStatement& statement,
                                        const std::vector<const DbParam*>& ordered,
                                        Database::Reading reading,
                                        std::chrono::seconds statement_timeout) {
  const bool odbc = session.get_backend_name() == "odbc";
  std::vector<BoundValue> bound(ordered.size());
  soci::statement st(session);
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const std::string& name = statement.params[i];
    BoundValue& slot = bound[i];
    if (const auto* text = std::get_if<std::string>(ordered[i])) {
      slot.text = *text;
      st.exchange(soci::use(slot.text, slot.indicator, name));
    } else if (const auto* number = std::get_if<double>(ordered[i])) {
      slot.number = *number;
      st.exchange(soci::use(slot.number, slot.indicator, name));
    } else {
      slot.indicator = soci::i_null;
      st.exchange(soci::use(slot.text, slot.indicator, name));
    }
  }
  int integer = 0;
  soci::indicator integer_indicator = soci::i_ok;
  if (reading == Database::Reading::kInteger) {
    st.exchange(soci::into(integer, integer_indicator));
  }
  st.alloc();
  if (odbc && statement_timeout.count() > 0) {
    const auto seconds = static_cast<SQLULEN>(statement_timeout.count());
    if (!SQL_SUCCEEDED(SQLSetStmtAttr(OdbcHandle(st), SQL_ATTR_QUERY_TIMEOUT,
                                      reinterpret_cast<SQLPOINTER>(seconds), 0))) {
      throw soci::odbc_soci_error(SQL_HANDLE_STMT, OdbcHandle(st), "setting the time limit");
    }
  }
  st.prepare(statement.text);
  st.define_and_bind();

  switch (reading) {
    case Database::Reading::kInteger: {
      std::vector<DbRow> rows;
      if (st.execute(true)) {
        DbRow cells;
        if (integer_indicator == soci::i_null) {
          cells.emplace_back(DbNull{});
        } else {
          cells.emplace_back(static_cast<long long>(integer));
        }
        rows.push_back(std::move(cells));
      }
      if (odbc) FinishOdbcResults(OdbcHandle(st));
      return rows;
    }
    case Database::Reading::kRows:  // only through ODBC: SQLite's rows are read by QueryKeptSqlite
      st.execute(false);
      return ReadOdbcRows(OdbcHandle(st));
    case Database::Reading::kNothing:
      break;
  }
  // Through ODBC nothing is fetched, and every result is passed over for a late error.
  st.execute(!odbc);
  if (odbc) FinishOdbcResults(OdbcHandle(st));
  return std::vector<DbRow>{};
}

// One statement's run on one borrowed connection.
struct Attempt {
  Result<std::vector<DbRow>> answer;
  bool retry_fresh = false;  // the reused connection turned out to be lost
};

Attempt RunOn(ConnectionPool::Lease& lease, const SqlStatement& statement,
              const std::vector<const DbParam*>& ordered, Database::Reading reading,
              const ConnectionSpec& spec) {
  soci::session& session = lease.session();
  // A failure says only sometimes that the connection died: FreeTDS reports a connection the
  // server closed as SQLSTATE HY000, "Unknown error". So the connection is asked as well.
  const auto failed = [&](const std::string& message, bool lost) -> Attempt {
    lost = lost || !session.is_connected();
    if (lost) lease.Discard();
    return {Error(message), lost && lease.reused()};
  };
  if (lease.reused() && SqliteFileMoved(session)) {
    lease.Discard();
    return {Error("the database file was moved or replaced"), true};
  }
  try {
    if (reading == Database::Reading::kRows && session.get_backend_name() == "sqlite3") {
      auto rows = QueryKeptSqlite(session, statement, ordered);
      if (!rows) return failed(rows.error().message(), false);
      return {std::move(rows)};
    }
    return {RunStatement(session, statement, ordered, reading, spec.statement_timeout)};
  } catch (const soci::soci_error& e) {
    // Only the driver's own message: the context SOCI adds quotes the bound values, which may be
    // password hashes.
    return failed(e.get_error_message(), ConnectionLost(e));
  } catch (const std::exception& e) {
    return failed(e.what(), false);
  } catch (...) {
    return failed("the database statement failed", false);
  }
}

}  // namespace

std::shared_ptr<Database> Database::Open(ConnectionSpec spec, const Dialect& dialect) {
  return std::shared_ptr<Database>(new Database(std::move(spec), dialect));
}

Database::Database(ConnectionSpec spec, const Dialect& dialect)
    : spec_(std::move(spec)), dialect_(dialect) {
  ConnectionPool::Opener open = [this] { return OpenSession(spec_); };
  if (!spec_.freetds_conf.empty()) {
    auto installed = FreeTdsConfFile::Install(spec_.freetds_conf);
    if (installed) {
      freetds_conf_ = std::move(*installed);
    } else {  // every connection fails with the reason
      open = [failure = installed.error().message()]() -> std::unique_ptr<soci::session> {
        throw std::runtime_error(failure);
      };
    }
  }
  pool_ = std::make_unique<ConnectionPool>(
      std::move(open), spec_.pool_size,
      [](soci::session& session) { FinalizeKeptStatements(session); });
}

Database::~Database() = default;

std::size_t Database::open_connections() const { return pool_->open_count(); }

Status Database::Execute(const SqlStatement& statement, const std::vector<NamedValue>& values) {
  auto result = Run(statement, values, Reading::kNothing);
  if (!result) return result.error();
  return {};
}

Result<std::vector<DbRow>> Database::Query(const SqlStatement& statement,
                                           const std::vector<NamedValue>& values) {
  return Run(statement, values, Reading::kRows);
}

Result<int> Database::QueryInteger(const SqlStatement& statement,
                                   const std::vector<NamedValue>& values) {
  auto rows = Run(statement, values, Reading::kInteger);
  if (!rows) return rows.error();
  if (rows->empty()) return Error("no rows in result set", Error::Kind::kNoRows);
  const auto* value = std::get_if<long long>(&rows->front().front());
  if (value == nullptr) return Error("the answer of " + statement.text + " is NULL");
  return static_cast<int>(*value);
}

Status Database::Ping() {
  auto rows = Query(dialect_.Ping, {});
  if (!rows) return rows.error();
  if (rows->empty()) return Error("the database gave no answer to " + dialect_.Ping.text);
  return {};
}

std::string RedactSecrets(std::string text, std::vector<std::string> secrets) {
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "********");
    }
  }
  return text;
}

Result<std::vector<DbRow>> Database::Run(const SqlStatement& statement,
                                         const std::vector<NamedValue>& values, Reading reading) {
  // Every parameter of the statement gets exactly one value, and every value has a parameter.
  std::vector<const DbParam*> ordered;
  for (const auto& name : statement.params) {
    auto found = std::find_if(values.begin(), values.end(),
                              [&](const NamedValue& v) { return v.name == name; });
    if (found == values.end()) return Error("no value for the parameter :" + name);
    ordered.push_back(&found->value);
  }
  for (const auto& value : values) {
    if (std::find(statement.params.begin(), statement.params.end(), value.name) ==
        statement.params.end()) {
      return Error("the statement has no parameter :" + value.name);
    }
  }

  // The lease ends with each attempt, so a lost connection has left the pool before the next.
  const auto attempt_on = [&](Result<ConnectionPool::Lease> lease) -> Attempt {
    if (!lease) return {lease.error()};
    return RunOn(*lease, statement, ordered, reading, spec_);
  };
  Attempt attempt = attempt_on(pool_->Acquire());
  if (attempt.retry_fresh) attempt = attempt_on(pool_->AcquireFresh());
  if (!attempt.answer) {
    statement_errors_.Add();
    return Error(RedactSecrets(attempt.answer.error().message(), spec_.secrets));
  }
  return std::move(attempt.answer);
}

}  // namespace tovarel
