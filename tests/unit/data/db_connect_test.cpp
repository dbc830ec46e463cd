/*
 * Opens databases through GetDB: SQLite files in temporary directories, and SQL Server settings
 * that cannot lead to a connection. The tests look at the returned handle, the captured log and
 * the database file itself. The log prefix tells the failing stage: a bad SQLite file or schema is
 * an "Error open connection:", while an unknown ODBC driver or a silent server is an "Error
 * ping:". Each LogCapture is created before the GetDB call whose lines it checks.
 */
#include "database/db_connect.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "base/logger.hpp"
#include "database/sqlite_schema.hpp"
#include "unit/data/sqlite_fixture.hpp"

namespace tovarel {
namespace {

using testing_support::QueryText;
using testing_support::SqliteOptions;
using testing_support::TempDir;

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// A local TCP port that nothing listens on.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind lets the kernel pick a free one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Writes the port the kernel picked over the 0. The socket never listens and is closed next, so
  // a connection to that port is refused.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TEST(GetDBTest, CreatesANewSqliteFileWithItsSchemaInWalMode) {
  TempDir dir;
  // The directories "nested" and "data" do not exist yet, so GetDB has to create them along with
  // the file.
  const std::string file = (dir.path() / "nested" / "data" / "tovarel.db").string();
  DatabaseOptions options = SqliteOptions(file);
  options.schema_path.clear();  // the schema built into the program
  LogCapture log;
  auto db = GetDB(options);
  ASSERT_TRUE(db.ok()) << db.error().message();
  EXPECT_EQ(Count(log.Text(), "✅ SQLite connected: " + file + "\n"), 1u);
  EXPECT_EQ(Count(log.Text(), "SQL Server"), 0u);
  // WAL mode is recorded in the file, so a separate connection can see it.
  EXPECT_EQ(QueryText(file, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(QueryText(file,
                      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                      "('Users', 'LoginLogs', 'PayHistories')"),
            "3");
  EXPECT_EQ((*db)->dialect().name, "sqlite");
}

// A commit that was answered must survive a crash: every connection of the pool syncs the
// write-ahead log at each commit (synchronous FULL = 2) on a database in WAL mode.
TEST(GetDBTest, PoolConnectionsSyncEveryCommit) {
  TempDir dir;
  auto db = GetDB(SqliteOptions((dir.path() / "tovarel.db").string()));
  ASSERT_TRUE(db.ok()) << db.error().message();
  // The pragma's value as text, however the driver typed the column.
  const auto pragma = [&](const std::string& text) -> std::string {
    // Asked through the pool, because synchronous belongs to a connection and not to the file; a
    // connection opened by the test would report its own setting. Failures come back as text in
    // parentheses and so show up in the comparison.
    auto rows = (*db)->Query({text, {}}, {});
    if (!rows.ok() || rows->size() != 1 || rows->front().empty()) return "(no value)";
    const DbCell& cell = rows->front().front();
    if (const auto* number = std::get_if<long long>(&cell)) return std::to_string(*number);
    if (const auto* value = std::get_if<std::string>(&cell)) return *value;
    return "(not text)";
  };
  EXPECT_EQ(pragma("PRAGMA synchronous"), "2");
  EXPECT_EQ(pragma("PRAGMA journal_mode"), "wal");
}

TEST(GetDBTest, TheBuiltInSchemaIsTheSchemaFile) {
  std::ifstream in(std::string(TOVAREL_SOURCE_DIR) + "/database/sqlite/schema.sql");
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened reads as empty, which is reported here and not as a difference
  // in the schema.
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(kSqliteSchema, file);
}

TEST(GetDBTest, ReopensAnExistingFileWithoutTouchingItsData) {
  TempDir dir;
  const std::string file = (dir.path() / "tovarel.db").string();
  ASSERT_TRUE(GetDB(SqliteOptions(file)).ok());
  testing_support::ExecSql(file,
                           "INSERT INTO Users (Id, DateCreated, Username, Password, Status, Role, "
                           "Email) VALUES ('x', 'd', 'kept', 'p', 's', 'r', 'e')");
  DatabaseOptions options = SqliteOptions(file);
  // Reading this path would fail, so success shows that the schema file is left alone once the
  // tables exist.
  options.schema_path = (dir.path() / "no-such-schema.sql").string();  // not needed any more
  ASSERT_TRUE(GetDB(options).ok());
  EXPECT_EQ(QueryText(file, "SELECT Username FROM Users"), "kept");
}

// A file that cannot serve as the database stops the start with the open error.
TEST(GetDBTest, UnusableSqliteFilesAreOpenErrors) {
  TempDir dir;
  const auto directory = dir.path() / "a-directory.db";
  std::filesystem::create_directories(directory);
  const auto garbage = dir.path() / "garbage.db";
  // Long enough for a database page but without SQLite's header. SQLite reads a file only when it
  // is first used, so GetDB must run something on the connection to notice.
  std::ofstream(garbage, std::ios::binary) << std::string(4096, '\x5a');

  for (const auto& path : {directory, garbage}) {
    LogCapture log;
    auto db = GetDB(SqliteOptions(path));
    ASSERT_FALSE(db.ok()) << path;
    EXPECT_TRUE(log.Contains("Error open connection:" + db.error().message() + "\n")) << log.Text();
    EXPECT_FALSE(log.Contains("✅"));
  }
}

TEST(GetDBTest, AMissingSchemaFileIsAnOpenErrorThatALaterStartRecoversFrom) {
  TempDir dir;
  const std::string file = (dir.path() / "tovarel.db").string();
  DatabaseOptions options = SqliteOptions(file);
  options.schema_path = (dir.path() / "missing.sql").string();
  LogCapture log;
  auto db = GetDB(options);
  ASSERT_FALSE(db.ok());
  EXPECT_TRUE(log.Contains("Error open connection:cannot read the schema file")) << log.Text();

  // Whatever the failed start left at this path must not pass for a finished database: the next
  // start still has to succeed.
  EXPECT_TRUE(GetDB(SqliteOptions(file)).ok());
}

TEST(GetDBTest, AnUnknownOdbcDriverIsAPingError) {
  DatabaseOptions options;
  options.driver = DatabaseDriver::kSqlServer;
  options.odbc_driver = "No Such Driver";
  options.user = "app";
  options.password = "Sup3r-Secret";
  LogCapture log;
  auto db = GetDB(options);
  ASSERT_FALSE(db.ok());
  EXPECT_TRUE(log.Contains("Error ping:" + db.error().message() + "\n")) << log.Text();
  EXPECT_FALSE(log.Contains("Sup3r-Secret"));
}

// The SQL Server path up to the wire: FreeTDS finds nothing listening.
TEST(GetDBTest, NoSqlServerListeningIsAPingErrorThatNeverShowsThePassword) {
  DatabaseOptions options;
  options.driver = DatabaseDriver::kSqlServer;
  options.host = "127.0.0.1";
  options.port = ClosedPort();
  options.user = "sa";
  // The semicolon forces braces around the password in the connection string. Searching for
  // "Sup3r" alone also catches a leak of just the part before it.
  options.password = "Sup3r;Secret";
  LogCapture log;
  auto db = GetDB(options);
  ASSERT_FALSE(db.ok());
  EXPECT_TRUE(log.Contains("Error ping:")) << log.Text();
  EXPECT_FALSE(log.Contains("Sup3r")) << log.Text();
  EXPECT_EQ(db.error().message().find("Sup3r"), std::string::npos);
}

}  // namespace
}  // namespace tovarel
