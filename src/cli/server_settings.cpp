#include "cli/server_settings.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "config/number_setting.hpp"

namespace tovarel {
namespace {

// The connection caps, the keep-alive idle time, the body and reply budgets, the lanes' nice, the
// time of an orderly stop and the bounds of the notifications kept for reconnecting pages; unset
// keys keep the defaults.
std::optional<Error> ReadNumberSettings(const Settings& settings, AppOptions& options) {
  http::ServerOptions& server = options.server;
  struct Limit {
    std::string_view key;
    long long min;
    long long max;
    std::function<void(long long)> apply;
  };
  const Limit limits[] = {
      {"MAX_HTTP_CONNECTIONS", 16, 1'000'000,
       [&](long long n) { server.max_connections = static_cast<std::size_t>(n); }},
      {"MAX_WEBSOCKETS", 1, 10'000'000,
       [&](long long n) { server.max_websockets = static_cast<std::size_t>(n); }},
      {"HTTP_IDLE_TIMEOUT", 1, 3600,
       [&](long long n) { server.idle_timeout = std::chrono::seconds(n); }},
      {"REQUEST_BODY_BUDGET_MB", 11, 1'000'000,
       [&](long long n) { server.body_budget_bytes = static_cast<std::size_t>(n) << 20; }},
      {"REPLY_BUDGET_MB", 1, 1'000'000,
       [&](long long n) { server.reply_budget_bytes = static_cast<std::size_t>(n) << 20; }},
      {"LANE_NICE", 0, 19, [&](long long n) { server.lane_nice = static_cast<int>(n); }},
      {"SHUTDOWN_SECONDS", 0, 3600,
       [&](long long n) { options.shutdown_grace = std::chrono::seconds(n); }},
      {"REPLAY_KEEP_MESSAGES", 0, 10'000'000,
       [&](long long n) { options.replay_keep_messages = static_cast<std::size_t>(n); }},
      {"REPLAY_KEEP_SECONDS", 0, 86'400,
       [&](long long n) { options.replay_keep_age = std::chrono::seconds(n); }},
  };
  for (const Limit& limit : limits) {
    const auto text = settings.Lookup(limit.key);
    if (!text || text->empty()) continue;
    auto value = NumberSetting(limit.key, *text, limit.min, limit.max);
    if (!value) return value.error();
    limit.apply(*value);
  }
  return std::nullopt;
}

// "true" or "false"; unset or empty gives false. Any other text is refused, so that a mistyped
// value never leaves a safeguard off unnoticed.
Result<bool> FlagSetting(const Settings& settings, std::string_view key) {
  const std::string text = settings.Lookup(key).value_or("");
  if (text.empty() || text == "false") return false;
  if (text == "true") return true;
  return Error(std::string(key) + " must be true or false, not \"" + text + "\"");
}

// STATE_BACKEND ("memory", the default, or "redis") and, for redis, REDIS_URL.
Status ReadStateBackend(const Settings& settings, AppOptions& options) {
  const std::string backend = settings.Lookup("STATE_BACKEND").value_or("");
  if (backend.empty() || backend == "memory") return {};
  if (backend != "redis") {
    return Error("STATE_BACKEND must be memory or redis, not \"" + backend + "\"");
  }
  const std::string url = settings.Lookup("REDIS_URL").value_or("");
  if (url.empty()) {
    return Error("STATE_BACKEND=redis needs REDIS_URL (redis://[:password@]host:port/db)");
  }
  auto parsed = redis::ParseRedisUrl(url);
  if (!parsed) return parsed.error();
  options.state_backend = AppOptions::StateBackend::kRedis;
  options.redis.url = std::move(parsed.value());
  return {};
}

}  // namespace

Result<AppOptions> AppOptionsFromSettings(const Settings& settings, std::string base_path) {
  AppOptions options;
  options.base_path = std::move(base_path);
  if (auto value = settings.Lookup("LISTEN_ADDR"); value && !value->empty()) {
    options.listen_addr = *value;
  }
  if (auto value = settings.Lookup("TRUSTED_PROXIES"); value) options.trusted_proxies = *value;
  if (auto error = ReadNumberSettings(settings, options)) return *error;
  auto strict = FlagSetting(settings, "STRICT_PASSWORD_LINKS");
  if (!strict) return strict.error();
  options.strict_password_links = *strict;
  if (auto backend = ReadStateBackend(settings, options); !backend) return backend.error();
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
