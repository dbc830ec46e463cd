#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "redis/redis_client.hpp"
#include "support/redis_server.hpp"

namespace tovarel::test {

// Which store a parametrised test tries: the one of this process, or the one in Redis.
enum class Backend { kMemory, kRedis };

inline std::string BackendName(const testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kMemory ? "Memory" : "Redis";
}

// One redis-server for a whole test program, started at its first use, emptied for each test by
// Fresh.
class SharedRedis {
 public:
  static std::shared_ptr<redis::RedisClient> Fresh() {
    static RedisTestServer server;
    auto client = std::make_shared<redis::RedisClient>(server.ClientOptions());
    if (auto flushed = client->Command({"FLUSHALL"}); !flushed) {
      throw std::runtime_error("cannot empty the test Redis: " + flushed.error().message());
    }
    return client;
  }
};

}  // namespace tovarel::test
