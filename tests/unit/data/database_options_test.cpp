#include "database/database_options.hpp"

#include <gtest/gtest.h>

#include <map>

#include "database/database.hpp"
#include "database/db_connect.hpp"
#include "database/odbc_connection_string.hpp"

namespace tovarel {
namespace {

SettingLookup From(std::map<std::string, std::string> settings) {
  return [settings = std::move(settings)](std::string_view key) -> std::optional<std::string> {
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
  auto options = DatabaseOptionsFrom(From({{"DB_DRIVER", "SqlServer"},
                                           {"DB_HOST", "db.internal"},
                                           {"DB_PORT", "14330"},
                                           {"DB_NAME", "Payments"},
                                           {"DB_USER", "app"},
                                           {"DB_PASSWORD", "pw"},
                                           {"DB_ODBC_DRIVER", "ODBC Driver 18 for SQL Server"},
                                           {"DB_POOL_SIZE", "16"}}));
  ASSERT_TRUE(options.ok()) << options.error().message();
  EXPECT_EQ(options->driver, DatabaseDriver::kSqlServer);
  EXPECT_EQ(options->host, "db.internal");
  EXPECT_EQ(options->port, 14330);
  EXPECT_EQ(options->name, "Payments");
  EXPECT_EQ(options->odbc_driver, "ODBC Driver 18 for SQL Server");
  EXPECT_EQ(options->pool_size, 16u);
}

TEST(DatabaseOptionsTest, RefusesWhatCannotWork) {
  struct Case {
    std::map<std::string, std::string> settings;
    const char* error_part;
  };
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
  };
  for (const auto& c : cases) {
    auto options = DatabaseOptionsFrom(From(c.settings));
    ASSERT_FALSE(options.ok()) << c.error_part;
    EXPECT_NE(options.error().message().find(c.error_part), std::string::npos)
        << options.error().message();
  }
}

TEST(OdbcConnectionStringTest, FreeTdsAndOtherDrivers) {
  DatabaseOptions options;
  options.user = "app";
  options.password = "secret";
  EXPECT_EQ(SqlServerConnectionString(options),
            "DRIVER={FreeTDS};SERVER=localhost;PORT=1433;DATABASE=Tovarel;UID=app;PWD=secret;"
            "ClientCharset=UTF-8;TDS_Version=7.4;");
  options.odbc_driver = "ODBC Driver 18 for SQL Server";
  EXPECT_EQ(SqlServerConnectionString(options),
            "DRIVER={ODBC Driver 18 for SQL Server};SERVER=localhost,1433;DATABASE=Tovarel;"
            "UID=app;PWD=secret;");
}

// A value can never add or change another key of the connection string.
TEST(OdbcConnectionStringTest, ValuesThatWouldEndTheirPairAreBraced) {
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
    const ConnectionSpec spec = ConnectionSpecFor(options);
    const std::string error = "login failed for [" + spec.connect_string + "] with " + password;
    const std::string redacted = RedactSecrets(error, spec.secrets);
    EXPECT_EQ(redacted.find(password), std::string::npos) << redacted;
    EXPECT_NE(redacted.find("PWD=********;"), std::string::npos) << redacted;
    EXPECT_NE(redacted.find("with ********"), std::string::npos) << redacted;
  }
  EXPECT_EQ(RedactSecrets("nothing to hide", {"", "x"}), "nothing to hide");
}

}  // namespace
}  // namespace tovarel
