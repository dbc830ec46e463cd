/*
 * Supplies the command-line help as one fixed string, with no setting looked up while it is built.
 */
#include "cli/usage.hpp"

namespace tovarel {

// The defaults named here are prose, not values taken from the code that applies them, so a
// default changed there must be changed here too. One worker thread per connection, for example,
// is what AppOptionsFromSettings requests with a pool size of 0.
std::string UsageText() {
  // The raw string starts right after the parenthesis, so the output opens with "Usage:" and no
  // blank line. Quotes and line breaks print as written; a parenthesis directly followed by a
  // double quote would end the text.
  return R"(Usage:
  tovarel [serve]        serve the application (the default command)
  tovarel create-user --email E [--password P] --role R [--first F] [--last L] [--status S]
                         create an account in the configured database and print its id
                         (roles: SA, Admin, User; status defaults to "Active"); without
                         --password the password is read from standard input
  tovarel --help         show this text

Settings are read from the environment and from .env in the working directory (the environment
wins). Read once at start:
  LISTEN_ADDR       address to listen on (default ":8080", every interface)
  TRUSTED_PROXIES   front servers whose X-Forwarded-For is believed (default "127.0.0.1/8,::1")
  STRICT_PASSWORD_LINKS
                    "true": the password pages open only while a Draft sign-in's redirect or an
                    opened activation link is live (default "false")
  DB_DRIVER         "sqlite" (default) or "sqlserver"
  DB_PATH           SQLite file (default "data/tovarel.db")
  DB_ODBC_DRIVER    ODBC driver for SQL Server (default "FreeTDS")
  DB_HOST, DB_PORT, DB_NAME, DB_USER, DB_PASSWORD
                    SQL Server address, database and credentials
  DB_POOL_SIZE      database connections (default: one per worker thread)
  DB_SCHEMA_PATH, DB_BUSY_TIMEOUT_MS
                    SQLite schema script used on first start (default: the built-in one),
                    busy time-out in milliseconds
Read at each use (see .env.example): APP_NAME, APP_ROOT_URL, APP_DEBUG, AES_KEY, the EMAIL_* and
MAILJET_* keys.
)";
}

}  // namespace tovarel
