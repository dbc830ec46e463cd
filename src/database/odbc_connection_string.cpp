#include "database/odbc_connection_string.hpp"

namespace tovarel {
namespace {

bool NeedsBraces(std::string_view value) {
  if (value.empty()) return false;
  if (value.front() == ' ' || value.back() == ' ') return true;
  return value.find_first_of(";{}=") != std::string_view::npos;
}

bool IsFreeTds(std::string_view driver) {
  std::string lower(driver);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("freetds") != std::string::npos;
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

std::string SqlServerConnectionString(const DatabaseOptions& options) {
  const bool freetds = IsFreeTds(options.odbc_driver);
  const std::string port = std::to_string(options.port);
  std::string text = "DRIVER={" + options.odbc_driver + "};";
  if (freetds) {
    text += OdbcAttribute("SERVER", options.host) + OdbcAttribute("PORT", port);
  } else {
    text += OdbcAttribute("SERVER", options.host + "," + port);
  }
  text += OdbcAttribute("DATABASE", options.name) + OdbcAttribute("UID", options.user) +
          OdbcAttribute("PWD", options.password);
  if (freetds)
    text += OdbcAttribute("ClientCharset", "UTF-8") + OdbcAttribute("TDS_Version", "7.4");
  return text;
}

}  // namespace tovarel
