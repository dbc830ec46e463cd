// The SQL Server path through unixODBC and the real FreeTDS driver, up to a stand-in server that
// speaks TDS: what happens to pooled connections when the server goes away, what the driver is
// asked for on the wire, and the opt-in time limit.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/logger.hpp"
#include "database/db_connect.hpp"
#include "repositories/user_db.hpp"
#include "support/temp_dir.hpp"
#include "unit/data/draft_account.hpp"
#include "unit/data/fake_sql_server.hpp"

namespace tovarel {
namespace {

using test::TempDir;
using testing_support::DraftAccount;
using testing_support::FakeSqlServer;

DatabaseOptions FreeTdsOptions(const FakeSqlServer& server) {
  DatabaseOptions options;
  options.driver = DatabaseDriver::kSqlServer;
  options.host = "127.0.0.1";
  options.port = server.port();
  options.user = "tovarel";
  options.password = "Sup3r-Secret";
  options.pool_size = 1;
  return options;
}

// SQL Server describes a batch's columns in advance only when it holds a single statement; the
// e-mail checks hold an IF ... ELSE. So no statement is described before it runs: rows are read
// with the columns the execution announced, the checks into an int bound in advance.
TEST(FreeTdsConnectionTest, NoStatementIsDescribedBeforeItRuns) {
  FakeSqlServer server;
  auto db = GetDB(FreeTdsOptions(server));
  ASSERT_TRUE(db.ok()) << db.error().message();
  const Dialect& dialect = (*db)->dialect();
  EXPECT_EQ(
      *(*db)->QueryInteger(dialect.EmailExistsForOther,
                           {{"p1", std::string("a@b.c")}, {"p2", Uuid::NewRandom().ToString()}}),
      1);
  auto rows = (*db)->Query(dialect.GetLoginLogs, {{"UserID", Uuid::NewRandom().ToString()}});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(rows->size(), 1u);
  EXPECT_EQ(server.statements(), 3);
  EXPECT_EQ(server.prepares(), 0);
}

// After a restart of the server every pooled connection is dead; the statement that finds one so
// runs again on a new connection, and the caller sees it succeed.
TEST(FreeTdsConnectionTest, AStatementOnADeadPooledConnectionRunsAgainOnANewOne) {
  FakeSqlServer server;
  auto db = GetDB(FreeTdsOptions(server));
  ASSERT_TRUE(db.ok()) << db.error().message();
  ASSERT_EQ(server.logins(), 1);
  auto users = NewUserDBRepo(*db);

  server.DropConnections();
  EXPECT_TRUE(users->AddUser(DraftAccount("zoe@example.com")).ok());
  EXPECT_EQ(server.logins(), 2);

  server.DropConnections();
  EXPECT_EQ(*(*db)->QueryInteger((*db)->dialect().EmailExists, {{"p1", std::string("a@b.c")}}), 1);
  server.DropConnections();
  auto rows = (*db)->Query((*db)->dialect().Ping, {});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(rows->size(), 1u);
  EXPECT_EQ(server.logins(), 4);
  EXPECT_EQ((*db)->open_connections(), 1u);
}

// A connection opened for the statement is not given a second chance, nor is a statement that
// the server refused on a connection that is still alive.
TEST(FreeTdsConnectionTest, OtherFailuresAreNotRepeated) {
  {
    FakeSqlServer server(FakeSqlServer::Mode::kDropAfterLogin);
    LogCapture log;
    EXPECT_FALSE(GetDB(FreeTdsOptions(server)).ok());
    EXPECT_TRUE(log.Contains("Error ping:")) << log.Text();
    EXPECT_EQ(server.logins(), 1);
  }
  {
    FakeSqlServer server(FakeSqlServer::Mode::kRefuse);
    auto db = Database::Open(ConnectionSpecFor(FreeTdsOptions(server)).value(), SqlServerDialect());
    auto added = NewUserDBRepo(db)->AddUser(DraftAccount("zoe@example.com"));
    ASSERT_FALSE(added.ok());
    EXPECT_NE(added.error().message().find("Violation of UNIQUE KEY"), std::string::npos)
        << added.error().message();
    EXPECT_EQ(server.statements(), 1);
    EXPECT_EQ(server.logins(), 1);
    EXPECT_EQ(db->open_connections(), 1u) << "the live connection is kept";
  }
}

// On this machine the driver asks for its default, an encrypted login; asked to require
// encryption, it reaches the server through the configuration written for it, asks for all of the
// traffic to be encrypted, and gives up on a server that cannot.
TEST(FreeTdsConnectionTest, TheEncryptionAskedOfTheServer) {
  FakeSqlServer server;
  DatabaseOptions options = FreeTdsOptions(server);
  ASSERT_TRUE(GetDB(options).ok());
  EXPECT_EQ(server.encryption_requests(), std::vector<int>{0});

  options.encryption = SqlServerEncryption::kRequire;
  LogCapture log;
  EXPECT_FALSE(GetDB(options).ok());
  EXPECT_EQ(server.encryption_requests(), (std::vector<int>{0, 1}));
  EXPECT_EQ(server.logins(), 1) << "no login without encryption";
  EXPECT_TRUE(log.Contains("Error ping:")) << log.Text();
  EXPECT_FALSE(log.Contains("Sup3r-Secret"));
}

// Without a time limit a server that never answers holds the start for ever; with one, the login
// gives up.
TEST(FreeTdsConnectionTest, ATimeLimitEndsTheWaitForASilentServer) {
  FakeSqlServer server(FakeSqlServer::Mode::kSilent);
  DatabaseOptions options = FreeTdsOptions(server);
  options.timeout = std::chrono::seconds(1);
  LogCapture log;
  auto db = GetDB(options);
  ASSERT_FALSE(db.ok());
  EXPECT_NE(db.error().message().find("Timeout expired"), std::string::npos)
      << db.error().message();
}

// A self-signed certificate for the name, made by the openssl tool: PEM certificate and key.
FakeSqlServer::Certificate SelfSigned(const TempDir& dir, const std::string& name) {
  const std::string base = (dir.path() / name).string();
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
      "/CN=" +
      name + " -addext subjectAltName=DNS:" + name + " -keyout " + base + ".key -out " + base +
      ".pem 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return {base + ".pem", base + ".key"};
}

// Encryption required: the server's certificate must be signed by a certificate of DB_CA_FILE
// (by default the system's) and name the host the driver was told to reach; otherwise the
// driver sends no login at all.
TEST(FreeTdsConnectionTest, RequiredEncryptionChecksTheServersCertificate) {
  TempDir dir;
  const auto localhost = SelfSigned(dir, "localhost");
  const auto other = SelfSigned(dir, "other.example");
  struct Case {
    const char* name;
    FakeSqlServer::Certificate served;
    std::string trusted;  // DB_CA_FILE
    bool signs_in;
  };
  const Case cases[] = {
      {"trusted, for the host", localhost, localhost.certificate_file, true},
      {"not signed by a trusted certificate", localhost, "", false},
      {"trusted, for another host", other, other.certificate_file, false},
  };
  for (const Case& c : cases) {
    FakeSqlServer server(FakeSqlServer::Mode::kAnswer, c.served);
    DatabaseOptions options = FreeTdsOptions(server);
    options.host = "localhost";
    options.encryption = SqlServerEncryption::kRequire;
    options.ca_file = c.trusted;
    LogCapture log;
    auto db = GetDB(options);
    EXPECT_EQ(db.ok(), c.signs_in) << c.name << ": " << log.Text();
    EXPECT_EQ(server.logins(), c.signs_in ? 1 : 0) << c.name;
    EXPECT_EQ(server.encrypted_logins(), server.logins()) << c.name;
    if (db.ok()) {
      EXPECT_TRUE(NewUserDBRepo(*db)->AddUser(DraftAccount("zoe@example.com")).ok()) << c.name;
      EXPECT_EQ(server.statements(), 2) << c.name << ": the ping, then the statement";
    }
  }
}

}  // namespace
}  // namespace tovarel
