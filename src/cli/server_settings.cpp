#include "cli/server_settings.hpp"

#include <utility>

namespace tovarel {

Result<AppOptions> AppOptionsFromSettings(const Settings& settings, std::string base_path) {
  AppOptions options;
  options.base_path = std::move(base_path);
  if (auto value = settings.Lookup("LISTEN_ADDR"); value && !value->empty()) {
    options.listen_addr = *value;
  }
  if (auto value = settings.Lookup("TRUSTED_PROXIES"); value) options.trusted_proxies = *value;
  auto database =
      DatabaseOptionsFrom([&settings](std::string_view key) { return settings.Lookup(key); });
  if (!database) return database.error();
  options.database = std::move(database.value());
  // Without an explicit size the pool follows the worker threads (see App::New).
  if (!settings.Lookup("DB_POOL_SIZE")) options.database.pool_size = 0;
  return options;
}

std::string DescribeListenAddress(std::string_view listen_addr, unsigned short port) {
  const auto colon = listen_addr.rfind(':');
  std::string host(listen_addr.substr(0, colon == std::string_view::npos ? 0 : colon));
  if (host.empty()) host = "0.0.0.0";
  return "http://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace tovarel
