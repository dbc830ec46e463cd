/*
 * Follows the database configuration from named settings to the text a driver is given.
 * DatabaseOptionsFrom reads the settings through a lookup function and gives options or an error
 * naming the setting. SqlServerConnectionFor turns SQL Server options into an ODBC connection
 * string and, when FreeTDS must require encryption, a configuration section to go with it.
 * ConnectionSpecFor also lists the secrets that RedactSecrets removes from error text. Several
 * tests compare whole strings, so the order of the keys counts as much as their values.
 */
#include "database/database_options.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "database/database.hpp"
#include "database/db_connect.hpp"
#include "database/odbc_connection_string.hpp"

namespace tovarel {
namespace {

// Stands in for the environment. The lambda owns the map, so the lookup stays usable after From
// returns. An absent key gives nullopt and a blank value gives an empty string, which keeps "not
// set" and "set to nothing" apart for the reader of the settings.
SettingLookup From(std::map<std::string, std::string> settings) {
  return [settings = std::move(settings)](std::string_view key) -> std::optional<std::string> {
    // A std::map with the default comparison cannot be searched by string_view, hence the
    // temporary string.
    auto found = settings.find(std::string(key));
    if (found == settings.end()) return std::nullopt;
    return found->second;
  };
}

TEST(DatabaseOptionsTest, DefaultsToTheEmbeddedDatabase) {
  auto options = DatabaseOptionsFrom(From({}));
  ASSERT_TRUE(options.ok()) << options.error().message();
  EXPECT_EQ(options->driver, DatabaseDriver::kSqlite);
  EXPECT_EQ(options->path, "data/tovarel.db");
  EXPECT_EQ(options->schema_path, "") << "the schema built into the program";
}

TEST(DatabaseOptionsTest, ReadsSqlServerSettings) {
  // "SqlServer" and "Request" are given with capitals, while the refusal cases below write
  // "sqlserver" and get past the driver check, so the case of these names does not matter.
  auto options = DatabaseOptionsFrom(From({{"DB_DRIVER", "SqlServer"},
                                           {"DB_HOST", "db.internal"},
                                           {"DB_PORT", "14330"},
                                           {"DB_NAME", "Payments"},
                                           {"DB_USER", "app"},
                                           {"DB_PASSWORD", "pw"},
                                           {"DB_ODBC_DRIVER", "ODBC Driver 18 for SQL Server"},
                                           {"DB_ENCRYPT", "Request"},
                                           {"DB_CA_FILE", "/etc/tovarel/ca.pem"},
                                           {"DB_TIMEOUT_SECONDS", "30"},
                                           {"DB_POOL_SIZE", "16"}}));
  ASSERT_TRUE(options.ok()) << options.error().message();
  EXPECT_EQ(options->driver, DatabaseDriver::kSqlServer);
  EXPECT_EQ(options->host, "db.internal");
  EXPECT_EQ(options->port, 14330);
  EXPECT_EQ(options->name, "Payments");
  EXPECT_EQ(options->odbc_driver, "ODBC Driver 18 for SQL Server");
  EXPECT_EQ(options->encryption, SqlServerEncryption::kRequest);
  EXPECT_EQ(options->ca_file, "/etc/tovarel/ca.pem");
  EXPECT_EQ(options->timeout, std::chrono::seconds(30));
  EXPECT_EQ(options->pool_size, 16u);
}

TEST(DatabaseOptionsTest, RefusesWhatCannotWork) {
  struct Case {
    std::map<std::string, std::string> settings;
    const char* error_part;
  };
  // The cases for ports, pool size and timeouts name no driver, so these numbers are checked even
  // when the embedded database is chosen. "14x" must not be read as 14, and 70000 is above the
  // largest TCP port, 65535. A blank DB_PASSWORD counts as a missing one.
  const Case cases[] = {
      {{{"DB_DRIVER", "postgres"}}, "unknown DB_DRIVER \"postgres\""},
      {{{"DB_DRIVER", "sqlserver"}, {"DB_USER", "app"}}, "DB_PASSWORD is required"},
      {{{"DB_DRIVER", "sqlserver"}, {"DB_USER", "app"}, {"DB_PASSWORD", ""}},
       "DB_PASSWORD is required"},
      {{{"DB_DRIVER", "sqlserver"}, {"DB_PASSWORD", "pw"}}, "DB_USER is required"},
      {{{"DB_PORT", "14x"}}, "DB_PORT"},
      {{{"DB_PORT", "70000"}}, "DB_PORT"},
      {{{"DB_POOL_SIZE", "0"}}, "DB_POOL_SIZE"},
      {{{"DB_BUSY_TIMEOUT_MS", "-1"}}, "DB_BUSY_TIMEOUT_MS"},
      {{{"DB_ENCRYPT", "yes"}}, "unknown DB_ENCRYPT \"yes\""},
      {{{"DB_TIMEOUT_SECONDS", "3601"}}, "DB_TIMEOUT_SECONDS"},
  };
  for (const auto& c : cases) {
    auto options = DatabaseOptionsFrom(From(c.settings));
    ASSERT_FALSE(options.ok()) << c.error_part;
    EXPECT_NE(options.error().message().find(c.error_part), std::string::npos)
        << options.error().message();
  }
}

// Port, database name, timeout and encryption keep their defaults; the expected strings below show
// the first two as 1433 and Tovarel. Encryption left alone means that the host decides.
DatabaseOptions SqlServer(std::string host, std::string driver = "FreeTDS") {
  DatabaseOptions options;
  options.driver = DatabaseDriver::kSqlServer;
  options.host = std::move(host);
  options.odbc_driver = std::move(driver);
  options.user = "app";
  options.password = "secret";
  return options;
}

// Encryption is required of a server elsewhere on the network and only requested of one on this
// machine, unless DB_ENCRYPT says otherwise.
TEST(OdbcConnectionStringTest, EncryptionByDefaultFollowsTheHost) {
  // Case is ignored, and the whole 127.x.x.x block counts as this machine, not just 127.0.0.1.
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.8.9.10", "::1"}) {
    EXPECT_EQ(SqlServerEncryptionFor(SqlServer(host)), SqlServerEncryption::kRequest) << host;
  }
  for (const char* host : {"db.example.com", "10.0.0.5", "128.0.0.1", "::2", "localhost.evil"}) {
    EXPECT_EQ(SqlServerEncryptionFor(SqlServer(host)), SqlServerEncryption::kRequire) << host;
  }
  // An explicit choice wins in both directions: stricter for a local host, looser for a remote
  // one.
  DatabaseOptions asked = SqlServer("localhost");
  asked.encryption = SqlServerEncryption::kRequire;
  EXPECT_EQ(SqlServerEncryptionFor(asked), SqlServerEncryption::kRequire);
  asked = SqlServer("db.example.com");
  asked.encryption = SqlServerEncryption::kRequest;
  EXPECT_EQ(SqlServerEncryptionFor(asked), SqlServerEncryption::kRequest);
}

TEST(OdbcConnectionStringTest, FreeTdsOnThisMachine) {
  auto connection = SqlServerConnectionFor(SqlServer("localhost"));
  ASSERT_TRUE(connection.ok()) << connection.error().message();
  // Requested encryption needs no certificate check, so host, port and encryption all fit in the
  // string and no configuration section is made.
  EXPECT_EQ(connection->connect_string,
            "DRIVER={FreeTDS};SERVER=localhost;PORT=1433;Encryption=request;DATABASE=Tovarel;"
            "UID=app;PWD=secret;ClientCharset=UTF-8;TDS_Version=7.4;");
  EXPECT_EQ(connection->freetds_conf, "");
}

// FreeTDS checks certificates only against a file named in its configuration, so the string
// names a section written for it.
TEST(OdbcConnectionStringTest, FreeTdsRequiringEncryption) {
  DatabaseOptions options = SqlServer("db.example.com");
  options.port = 14330;
  options.timeout = std::chrono::seconds(20);
  auto connection = SqlServerConnectionFor(options);
  ASSERT_TRUE(connection.ok()) << connection.error().message();
  // SERVERNAME replaces SERVER and must equal the section name in brackets, because host, port and
  // encryption are now found only there. Timeout is written because it was set above; the string
  // for localhost has none.
  EXPECT_EQ(connection->connect_string,
            "DRIVER={FreeTDS};SERVERNAME=tovarel;DATABASE=Tovarel;UID=app;PWD=secret;"
            "ClientCharset=UTF-8;TDS_Version=7.4;Timeout=20;");
  EXPECT_EQ(connection->freetds_conf,
            "[tovarel]\n\thost = db.example.com\n\tport = 14330\n\tencryption = require\n"
            "\tca file = /etc/ssl/certs/ca-certificates.crt\n\tcheck certificate hostname = yes\n");

  // A configured file takes the place of the system's certificate bundle in the section.
  options.ca_file = "/etc/tovarel/db-ca.pem";
  EXPECT_NE(
      SqlServerConnectionFor(options)->freetds_conf.find("\tca file = /etc/tovarel/db-ca.pem\n"),
      std::string::npos);
}

TEST(OdbcConnectionStringTest, OtherDrivers) {
  const std::string driver = "ODBC Driver 18 for SQL Server";
  // These drivers take the port after a comma in SERVER instead of as a key of its own. Required
  // encryption becomes Encrypt=yes with the certificate checked, and requested encryption becomes
  // Encrypt=no.
  EXPECT_EQ(SqlServerConnectionFor(SqlServer("db.example.com", driver))->connect_string,
            "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db.example.com,1433;DATABASE=Tovarel;"
            "UID=app;PWD=secret;Encrypt=yes;TrustServerCertificate=no;");
  EXPECT_EQ(SqlServerConnectionFor(SqlServer("localhost", driver))->connect_string,
            "DRIVER={ODBC Driver 18 for SQL Server};SERVER=localhost,1433;DATABASE=Tovarel;"
            "UID=app;PWD=secret;Encrypt=no;");
  EXPECT_EQ(SqlServerConnectionFor(SqlServer("localhost", driver))->freetds_conf, "");
}

TEST(OdbcConnectionStringTest, ValuesTheDriverCannotTakeAreRefusedNamingTheSetting) {
  struct Case {
    const char* name;
    std::function<void(DatabaseOptions&)> change;
    const char* error_part;
  };
  // In FreeTDS's configuration a # starts a comment and a line break starts a new entry, so
  // "/tmp/ca.pem\nport = 1" would set the port as well. In the connection string the closing brace
  // is the troublesome character.
  const Case cases[] = {
      {"a brace in the password", [](DatabaseOptions& o) { o.password = "pa}ss"; },
       "DB_PASSWORD contains \"}\""},
      {"a brace in the user", [](DatabaseOptions& o) { o.user = "a}"; }, "DB_USER contains"},
      {"a brace in the database", [](DatabaseOptions& o) { o.name = "T}"; }, "DB_NAME contains"},
      {"a brace in the host, in the string",
       [](DatabaseOptions& o) {
         o.host = "db}.example.com";
         // Puts the host into the connection string. With encryption required it would go into the
         // configuration section, where other characters are refused.
         o.encryption = SqlServerEncryption::kRequest;
       },
       "DB_HOST contains"},
      {"a comment sign in the host", [](DatabaseOptions& o) { o.host = "db#1.example.com"; },
       "DB_HOST cannot be written into FreeTDS's configuration"},
      {"a line break in the certificate file",
       [](DatabaseOptions& o) { o.ca_file = "/tmp/ca.pem\nport = 1"; },
       "DB_CA_FILE cannot be written"},
      {"a certificate file for another driver",
       [](DatabaseOptions& o) {
         o.odbc_driver = "ODBC Driver 18 for SQL Server";
         o.ca_file = "/tmp/ca.pem";
       },
       "DB_CA_FILE applies to the FreeTDS driver only"},
  };
  for (const Case& c : cases) {
    DatabaseOptions options = SqlServer("db.example.com");
    c.change(options);
    auto connection = SqlServerConnectionFor(options);
    ASSERT_FALSE(connection.ok()) << c.name;
    EXPECT_NE(connection.error().message().find(c.error_part), std::string::npos)
        << c.name << ": " << connection.error().message();
    // The refusal has to name the setting without quoting its value; only the first case carries
    // this password.
    EXPECT_EQ(connection.error().message().find("pa}ss"), std::string::npos) << c.name;
  }
  // Another driver reads a doubled brace as one, as ODBC defines it.
  DatabaseOptions other = SqlServer("db.example.com", "ODBC Driver 18 for SQL Server");
  other.password = "pa}ss";
  EXPECT_NE(SqlServerConnectionFor(other)->connect_string.find("PWD={pa}}ss};"), std::string::npos);
}

// A value can never add or change another key of the connection string.
TEST(OdbcConnectionStringTest, ValuesThatWouldEndTheirPairAreBraced) {
  // Unbraced, the semicolon would end PWD and make DATABASE a key of its own. Within braces only
  // the closing brace is doubled, so x}y{ becomes {x}}y{}. Blanks at the ends also call for
  // braces, and a plain value stays as it is.
  EXPECT_EQ(OdbcAttribute("PWD", "a;DATABASE=master"), "PWD={a;DATABASE=master};");
  EXPECT_EQ(OdbcAttribute("PWD", "x}y{"), "PWD={x}}y{};");
  EXPECT_EQ(OdbcAttribute("PWD", " padded "), "PWD={ padded };");
  EXPECT_EQ(OdbcAttribute("UID", "plain"), "UID=plain;");
}

// A connection error may quote the connection string: the password goes, whatever form it took.
TEST(OdbcConnectionStringTest, ThePasswordIsRedactedInEveryFormItTakes) {
  for (const std::string password : {"plain", "x}y{", "}}", "a;b=c", " spaced "}) {
    DatabaseOptions options;
    options.driver = DatabaseDriver::kSqlServer;
    options.user = "app";
    options.password = password;
    options.odbc_driver = "ODBC Driver 18 for SQL Server";  // FreeTDS refuses a brace
    const ConnectionSpec spec = ConnectionSpecFor(options).value();
    // Quotes the password twice, once as the connection string writes it and once as typed. For
    // x}y{ these are {x}}y{} and x}y{, so removing one form does not remove the other.
    const std::string error = "login failed for [" + spec.connect_string + "] with " + password;
    const std::string redacted = RedactSecrets(error, spec.secrets);
    EXPECT_EQ(redacted.find(password), std::string::npos) << redacted;
    // The braces must go along with the value. If the typed form of a;b=c were replaced first,
    // PWD={********}; would remain, so the braced form has to be replaced before it.
    EXPECT_NE(redacted.find("PWD=********;"), std::string::npos) << redacted;
    EXPECT_NE(redacted.find("with ********"), std::string::npos) << redacted;
  }
  // An empty string is found at every position, so an empty secret has to be skipped or the text
  // would fill with asterisks.
  EXPECT_EQ(RedactSecrets("nothing to hide", {"", "x"}), "nothing to hide");
}

}  // namespace
}  // namespace tovarel
