/*
 * Builds the SQL Server connection string from the database options, along one of two paths chosen
 * by the driver's name. Other drivers get every setting in the string. FreeTDS with required
 * encryption gets host, port and certificate settings in a configuration section instead, and the
 * string names that section. On the FreeTDS path values are checked before they are written,
 * because the string and the configuration each have characters that cannot be carried.
 */
#include "database/odbc_connection_string.hpp"

namespace tovarel {
namespace {

// The section of FreeTDS's configuration that the connection string names.
constexpr std::string_view kFreeTdsSection = "tovarel";
// Debian's bundle of the certificates the system trusts (package ca-certificates).
constexpr std::string_view kSystemCertificates = "/etc/ssl/certs/ca-certificates.crt";

// An empty value stays bare, and returning early keeps front() and back() off an empty view. "a;b"
// and " a" need braces, "a b" does not.
bool NeedsBraces(std::string_view value) {
  if (value.empty()) return false;
  if (value.front() == ' ' || value.back() == ' ') return true;
  return value.find_first_of(";{}=") != std::string_view::npos;
}

// Looks for the name anywhere and in either ASCII case, so a driver given as a library path, such
// as "/usr/lib/libFreeTDS.so", matches too.
bool IsFreeTds(std::string_view driver) {
  std::string lower(driver);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("freetds") != std::string::npos;
}

// Pairs a value with the setting it came from, so that a refusal can name the setting without
// repeating the value, which may be a password. Both members are views and must not outlive their
// strings.
struct Value {
  std::string_view setting;
  std::string_view text;
};

Status CheckFreeTdsValue(const Value& value) {
  if (value.text.find('}') == std::string_view::npos) return {};
  return Error(std::string(value.setting) +
               " contains \"}\", which the FreeTDS ODBC driver cannot read in a connection "
               "string; choose a value without it, or another ODBC driver (DB_ODBC_DRIVER)");
}

// Values go into the configuration unquoted and one to a line, so a line break inside a host would
// begin another setting. An empty value passes.
Status CheckConfValue(const Value& value) {
  constexpr std::string_view kBlanks = " \t";
  const bool blanks = !value.text.empty() && (kBlanks.find(value.text.front()) != kBlanks.npos ||
                                              kBlanks.find(value.text.back()) != kBlanks.npos);
  if (!blanks && value.text.find_first_of("#;\r\n") == std::string_view::npos) return {};
  return Error(std::string(value.setting) +
               " cannot be written into FreeTDS's configuration: it may hold neither \"#\", \";\" "
               "nor a line break, nor blanks at either end");
}

}  // namespace

std::string OdbcValue(std::string_view value) {
  if (!NeedsBraces(value)) return std::string(value);
  std::string text = "{";
  for (char c : value) {
    text += c;
    if (c == '}') text += '}';  // a closing brace inside braces is doubled
  }
  return text + '}';
}

std::string OdbcAttribute(std::string_view key, std::string_view value) {
  return std::string(key) + '=' + OdbcValue(value) + ';';
}

Result<SqlServerConnection> SqlServerConnectionFor(const DatabaseOptions& options) {
  const bool freetds = IsFreeTds(options.odbc_driver);
  const bool require = SqlServerEncryptionFor(options) == SqlServerEncryption::kRequire;
  const std::string port = std::to_string(options.port);
  SqlServerConnection connection;
  std::string& text = connection.connect_string;
  text = "DRIVER={" + options.odbc_driver + "};";

  if (!freetds) {
    if (!options.ca_file.empty()) {
      return Error("DB_CA_FILE applies to the FreeTDS driver only; " + options.odbc_driver +
                   " checks the server's certificate against the system's trusted certificates");
    }
    // Host "db1" and port 1433 give "SERVER=db1,1433;": the comma does not call for braces.
    text += OdbcAttribute("SERVER", options.host + "," + port) +
            OdbcAttribute("DATABASE", options.name) + OdbcAttribute("UID", options.user) +
            OdbcAttribute("PWD", options.password) +
            (require ? "Encrypt=yes;TrustServerCertificate=no;" : "Encrypt=no;");
    return connection;
  }

  // The host goes into the configuration when encryption is required, else into the string.
  const Value values[] = {{"DB_NAME", options.name},
                          {"DB_USER", options.user},
                          {"DB_PASSWORD", options.password},
                          {"DB_HOST", require ? std::string_view() : options.host}};
  // With required encryption the host entry is an empty view, which passes here; CheckConfValue
  // looks at the real host below.
  for (const Value& value : values) {
    if (auto checked = CheckFreeTdsValue(value); !checked) return checked.error();
  }
  if (require) {
    // A named string, because the Value made from it below holds only a view, and both the check
    // and the configuration text use it.
    const std::string ca_file =
        options.ca_file.empty() ? std::string(kSystemCertificates) : options.ca_file;
    for (const Value& value : {Value{"DB_HOST", options.host}, Value{"DB_CA_FILE", ca_file}}) {
      if (auto checked = CheckConfValue(value); !checked) return checked.error();
    }
    // Host and certificate path have passed CheckConfValue by now, so each stays on its own line
    // of the section.
    connection.freetds_conf = "[" + std::string(kFreeTdsSection) + "]\n\thost = " + options.host +
                              "\n\tport = " + port +
                              "\n\tencryption = require\n\tca file = " + ca_file +
                              "\n\tcheck certificate hostname = yes\n";
    // The string carries no host or port in this case, so connecting works only once freetds_conf
    // has been made known to FreeTDS.
    text += OdbcAttribute("SERVERNAME", kFreeTdsSection);
  } else {
    text +=
        OdbcAttribute("SERVER", options.host) + OdbcAttribute("PORT", port) + "Encryption=request;";
  }
  text += OdbcAttribute("DATABASE", options.name) + OdbcAttribute("UID", options.user) +
          OdbcAttribute("PWD", options.password) + "ClientCharset=UTF-8;TDS_Version=7.4;";
  if (options.timeout.count() > 0)
    text += "Timeout=" + std::to_string(options.timeout.count()) + ";";
  return connection;
}

}  // namespace tovarel
