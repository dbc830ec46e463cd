#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovarel::redis {

// Where a Redis server is and how to sign in to it, from REDIS_URL:
// redis://[[user]:password@]host[:port][/db]. The port defaults to 6379 and the database to 0.
struct RedisUrl {
  std::string host;
  unsigned short port = 6379;
  int db = 0;
  std::string user;      // empty: the default user (AUTH with the password alone)
  std::string password;  // empty: no AUTH; never written to a log

  // The address for log lines and messages, with the password replaced by "***".
  std::string Redacted() const;
};

// Fails with a message that never repeats the password.
Result<RedisUrl> ParseRedisUrl(std::string_view text);

}  // namespace tovarel::redis
