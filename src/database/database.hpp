#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "database/db_value.hpp"
#include "database/dialect.hpp"
#include "metrics/counter.hpp"

namespace tovarel {

class ConnectionPool;
class FreeTdsConfFile;

enum class DbBackend { kSqlite3, kOdbc };

// How each connection of the pool is opened.
struct ConnectionSpec {
  DbBackend backend = DbBackend::kSqlite3;
  std::string connect_string;      // sqlite3: the file path; odbc: the ODBC connection string
  std::string freetds_conf;        // odbc: FreeTDS's configuration, installed by Database::Open
  std::vector<std::string> setup;  // statements run on every new connection
  std::size_t pool_size = 8;
  // odbc: the longest a statement may run before the driver cancels it; zero for no limit.
  std::chrono::seconds statement_timeout{0};
  // Never shown in an error text: the password, in every form it takes in the connection string.
  std::vector<std::string> secrets;
};

// text with every occurrence of each non-empty secret replaced by "********", the longest first so
// that a secret containing another is blanked out whole.
std::string RedactSecrets(std::string text, std::vector<std::string> secrets);

// The process's one connection pool and the dialect of its statements. Safe for use from any
// number of threads. Every statement runs on a borrowed connection; a driver exception never
// leaves this class: it comes back as an Error, with the secret blanked out.
//
// A statement that fails on a reused connection because the connection itself is gone (as every
// pooled connection is after a server restart) runs once more on a newly opened connection. A
// failure on a new connection, or on one that is still alive, is the answer.
class Database {
 public:
  // What is read of a statement's answer.
  enum class Reading { kNothing, kRows, kInteger };

  // Makes the pool; no connection is opened until the first statement.
  static std::shared_ptr<Database> Open(ConnectionSpec spec, const Dialect& dialect);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const Dialect& dialect() const { return dialect_; }

  // Runs a statement and discards whatever it returns.
  Status Execute(const SqlStatement& statement, const std::vector<NamedValue>& values);
  // Runs a statement and reads every row it returns, in order. Through ODBC the columns are
  // learnt after the statement ran, so a batch of several statements (IF ... ELSE) reads as well.
  Result<std::vector<DbRow>> Query(const SqlStatement& statement,
                                   const std::vector<NamedValue>& values);
  // Runs a statement that answers one row holding one integer, read straight into an int bound
  // before the statement runs. No row is an error of kind kNoRows; NULL is an error.
  Result<int> QueryInteger(const SqlStatement& statement, const std::vector<NamedValue>& values);
  // Borrows a connection (opening one if none is idle) and checks that the server answers.
  Status Ping();

  std::size_t open_connections() const;
  // The pool, for the metrics page.
  const ConnectionPool& pool() const { return *pool_; }
  // Statements that failed (after the retry on a new connection, if any), for the metrics page.
  std::uint64_t statement_errors() const { return statement_errors_.Value(); }

 private:
  Database(ConnectionSpec spec, const Dialect& dialect);
  Result<std::vector<DbRow>> Run(const SqlStatement& statement,
                                 const std::vector<NamedValue>& values, Reading reading);

  ConnectionSpec spec_;
  const Dialect& dialect_;
  std::unique_ptr<FreeTdsConfFile> freetds_conf_;
  std::unique_ptr<ConnectionPool> pool_;
  metrics::Counter statement_errors_;
};

}  // namespace tovarel
