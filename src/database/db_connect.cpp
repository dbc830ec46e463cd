/*
 * Turns database options into a connection pool that has answered once. The options become a
 * connection description, a SQLite file is prepared, the pool is made with the matching dialect
 * and then pinged. The order matters: making the pool connects to nothing, so the ping is the
 * first real use, and the file has to be ready by then.
 */
#include "database/db_connect.hpp"

#include "base/logger.hpp"
#include "database/odbc_connection_string.hpp"
#include "database/sqlite_file.hpp"

namespace tovarel {

Result<ConnectionSpec> ConnectionSpecFor(const DatabaseOptions& options) {
  ConnectionSpec spec;
  spec.pool_size = options.pool_size;
  if (options.driver == DatabaseDriver::kSqlServer) {
    auto connection = SqlServerConnectionFor(options);
    if (!connection) return connection.error();
    spec.backend = DbBackend::kOdbc;
    spec.connect_string = std::move(connection->connect_string);
    spec.freetds_conf = std::move(connection->freetds_conf);
    spec.statement_timeout = options.timeout;
    // Both forms are listed because an error text may carry the password as given or as written in
    // the connection string.
    spec.secrets = {options.password, OdbcValue(options.password)};
  } else {
    spec.backend = DbBackend::kSqlite3;
    spec.connect_string = options.path;
    // FULL syncs the write-ahead log at every commit, so a change that was answered survives a
    // crash of the machine too, not only of the process; whatever default the library was built
    // with.
    spec.setup = {"PRAGMA busy_timeout = " + std::to_string(options.busy_timeout.count()),
                  "PRAGMA foreign_keys = ON", "PRAGMA synchronous = FULL"};
  }
  return spec;
}

Result<std::shared_ptr<Database>> GetDB(const DatabaseOptions& options) {
  const bool sqlite = options.driver == DatabaseDriver::kSqlite;
  auto spec = ConnectionSpecFor(options);
  // A failed spec becomes the status and skips the file preparation; SQL Server has nothing to
  // prepare and gets a success.
  Status prepared = !spec ? Status(spec.error())
                    : sqlite
                        ? PrepareSqliteFile(options.path, options.schema_path, options.busy_timeout)
                        : Status();
  if (!prepared) {
    Log("Error open connection:" + prepared.error().message());
    return prepared.error();
  }
  // Dereferencing spec is valid here because its error has already been returned through prepared.
  auto db = Database::Open(std::move(*spec), sqlite ? SqliteDialect() : SqlServerDialect());
  if (auto answered = db->Ping(); !answered) {
    Log("Error ping:" + answered.error().message());
    return answered.error();
  }
  if (sqlite) {
    Log("✅ SQLite connected:", options.path);
  } else {
    Log("✅ SQL Server connected");
  }
  return db;
}

}  // namespace tovarel
