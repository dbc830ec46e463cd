#pragma once

#include <string>
#include <string_view>

#include "database/database_options.hpp"

namespace tovarel {

// One key=value pair of an ODBC connection string, the value in braces when it holds a
// character that would otherwise end or change it.
std::string OdbcAttribute(std::string_view key, std::string_view value);
// The value as OdbcAttribute writes it ("x}y" becomes "{x}}y}").
std::string OdbcValue(std::string_view value);

// The DSN-less connection string for SQL Server through the driver options.odbc_driver. FreeTDS
// takes the port as its own key and is asked for UTF-8 text and TDS 7.4 (so that text parameters
// travel as Unicode); other drivers take "host,port".
std::string SqlServerConnectionString(const DatabaseOptions& options);

}  // namespace tovarel
