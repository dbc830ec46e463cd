#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "database/database_options.hpp"

namespace tovarel {

// One key=value pair of an ODBC connection string, the value in braces when it holds a
// character that would otherwise end or change it.
std::string OdbcAttribute(std::string_view key, std::string_view value);
// The value as OdbcAttribute writes it ("x}y" becomes "{x}}y}", as ODBC defines it).
std::string OdbcValue(std::string_view value);

// How connections to SQL Server are opened: the DSN-less ODBC connection string and, for FreeTDS
// when encryption is required, the section of FreeTDS's configuration that the string names
// (FreeTDS takes the file of trusted certificates only from its configuration).
struct SqlServerConnection {
  std::string connect_string;
  std::string freetds_conf;  // empty when the string names none
};

// Through the driver options.odbc_driver. FreeTDS takes the port as its own key and is asked for
// UTF-8 text and TDS 7.4 (so that text parameters travel as Unicode); other drivers take
// "host,port". The encryption of SqlServerEncryptionFor becomes FreeTDS's "encryption" (with the
// certificate and host name checked against options.ca_file, or the system's certificates) or
// the other drivers' Encrypt and TrustServerCertificate; options.timeout becomes FreeTDS's
// Timeout, which bounds the login and every statement.
//
// Refused, naming the setting: with FreeTDS, a "}" in any value (FreeTDS does not read the
// doubled "}}" of a braced value as one "}"), and "#", ";", a line break or blanks around a value
// written into its configuration; DB_CA_FILE with another driver, which checks certificates
// against the system's only.
Result<SqlServerConnection> SqlServerConnectionFor(const DatabaseOptions& options);

}  // namespace tovarel
