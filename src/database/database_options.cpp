/*
 * Turns text settings, fetched by name through a lookup function, into checked DatabaseOptions and
 * settles how much SQL Server traffic is encrypted. Reading starts from the struct's defaults,
 * replaces a field when its setting is present and stops at the first bad value, so a caller gets
 * either complete options or an error. An encryption level that was not set stays unset here; it
 * is decided from the host later, when SqlServerEncryptionFor is called.
 */
#include "database/database_options.hpp"

#include <arpa/inet.h>

#include <charconv>

#include "config/number_setting.hpp"

namespace tovarel {
namespace {

// Folding an empty value into "not set" means that DB_HOST set to "" leaves the default
// "localhost" in place instead of blanking it.
std::optional<std::string> Setting(const SettingLookup& lookup, std::string_view key) {
  auto value = lookup(key);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

Result<DatabaseOptions> DatabaseOptionsFrom(const SettingLookup& lookup) {
  DatabaseOptions options;

  if (auto driver = Setting(lookup, "DB_DRIVER")) {
    const std::string name = Lower(*driver);
    if (name == "sqlite") {
      options.driver = DatabaseDriver::kSqlite;
    } else if (name == "sqlserver") {
      options.driver = DatabaseDriver::kSqlServer;
    } else {
      // Quotes the value as it was typed, not the lower-cased copy used for the comparison.
      return Error("unknown DB_DRIVER \"" + *driver + "\": use \"sqlite\" or \"sqlserver\"");
    }
  }

  if (auto v = Setting(lookup, "DB_PATH")) options.path = *v;
  if (auto v = Setting(lookup, "DB_SCHEMA_PATH")) options.schema_path = *v;
  if (auto v = Setting(lookup, "DB_ODBC_DRIVER")) options.odbc_driver = *v;
  if (auto v = Setting(lookup, "DB_HOST")) options.host = *v;
  if (auto v = Setting(lookup, "DB_NAME")) options.name = *v;
  if (auto v = Setting(lookup, "DB_USER")) options.user = *v;
  if (auto v = Setting(lookup, "DB_PASSWORD")) options.password = *v;
  if (auto v = Setting(lookup, "DB_CA_FILE")) options.ca_file = *v;
  if (auto v = Setting(lookup, "DB_ENCRYPT")) {
    const std::string level = Lower(*v);
    if (level == "require") {
      options.encryption = SqlServerEncryption::kRequire;
    } else if (level == "request") {
      options.encryption = SqlServerEncryption::kRequest;
    } else {
      return Error("unknown DB_ENCRYPT \"" + *v + "\": use \"require\" or \"request\"");
    }
  }

  if (auto v = Setting(lookup, "DB_PORT")) {
    auto port = NumberSetting("DB_PORT", *v, 1, 65535);
    if (!port) return port.error();
    options.port = static_cast<int>(*port);
  }
  if (auto v = Setting(lookup, "DB_BUSY_TIMEOUT_MS")) {
    auto ms = NumberSetting("DB_BUSY_TIMEOUT_MS", *v, 0, 3'600'000);
    if (!ms) return ms.error();
    options.busy_timeout = std::chrono::milliseconds(*ms);
  }
  if (auto v = Setting(lookup, "DB_TIMEOUT_SECONDS")) {
    auto seconds = NumberSetting("DB_TIMEOUT_SECONDS", *v, 0, 3600);
    if (!seconds) return seconds.error();
    options.timeout = std::chrono::seconds(*seconds);
  }
  // The minimum is 1, although the field itself also takes 0 to leave the sizing to the App.
  if (auto v = Setting(lookup, "DB_POOL_SIZE")) {
    auto size = NumberSetting("DB_POOL_SIZE", *v, 1, 1024);
    if (!size) return size.error();
    options.pool_size = static_cast<std::size_t>(*size);
  }

  // Checked after everything is read, because the need for credentials depends on the final
  // driver.
  if (options.driver == DatabaseDriver::kSqlServer) {
    if (options.user.empty()) return Error("DB_USER is required when DB_DRIVER is sqlserver");
    if (options.password.empty()) {
      return Error("DB_PASSWORD is required when DB_DRIVER is sqlserver");
    }
  }
  return options;
}

SqlServerEncryption SqlServerEncryptionFor(const DatabaseOptions& options) {
  // An explicit level wins, even for a host on this machine.
  if (options.encryption) return *options.encryption;
  const std::string host = Lower(options.host);
  in_addr v4{};
  in6_addr v6{};
  const bool loopback =
      host == "localhost" ||
      (inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127) ||
      (inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6));
  return loopback ? SqlServerEncryption::kRequest : SqlServerEncryption::kRequire;
}

}  // namespace tovarel
