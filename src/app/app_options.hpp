#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "database/database_options.hpp"
#include "http/server/server.hpp"
#include "mail/email_helper.hpp"
#include "redis/redis_client.hpp"

namespace tovarel {

// Everything the composition root needs, made explicit so that tests can build an App in-process.
struct AppOptions {
  std::string base_path;  // "" or e.g. "/Tovarel"
  std::string listen_addr = ":8080";
  std::string trusted_proxies = "127.0.0.1/8,::1";
  DatabaseOptions database;
  std::filesystem::path env_file = ".env";
  std::filesystem::path views_dir = "app/views";
  std::filesystem::path static_dir = "public";
  std::shared_ptr<const Clock> clock = std::make_shared<SteadyClock>();
  // Threads, lanes, caps and time-outs of the HTTP server; its listen address is listen_addr.
  http::ServerOptions server;
  // The account e-mails' templates and relay options; their time comes from clock.
  EmailOptions email;
  // STRICT_PASSWORD_LINKS: the password pages open for an account only while a Draft sign-in's
  // redirect or an opened activation link is live (PasswordLinkGrants), and activation links are
  // bound to their account.
  bool strict_password_links = false;
  // SHUTDOWN_SECONDS: how long an orderly stop (Drain) waits for the requests in flight and the
  // pages' closing handshakes before it stops anyway.
  std::chrono::seconds shutdown_grace{10};
  // REPLAY_KEEP_MESSAGES and REPLAY_KEEP_SECONDS: the notifications kept for pages that reconnect
  // (a message leaves when either bound is passed).
  std::size_t replay_keep_messages = 10'000;
  std::chrono::seconds replay_keep_age{300};
  // STATE_BACKEND: where the sessions, the sign-in attempts and the password-link grants live.
  // kMemory keeps them in this process; kRedis shares them with every instance through the Redis
  // of REDIS_URL (redis), which must answer at start.
  enum class StateBackend { kMemory, kRedis };
  StateBackend state_backend = StateBackend::kMemory;
  redis::RedisOptions redis;
};

}  // namespace tovarel
