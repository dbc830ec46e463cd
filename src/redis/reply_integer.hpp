#pragma once

#include <charconv>
#include <cstdint>
#include <optional>

#include "redis/redis_reply.hpp"

namespace tovarel::redis {

// The number an integer reply holds, or that a string reply spells in decimal; nothing else.
inline std::optional<std::int64_t> ReplyInteger(const RedisReply& reply) {
  if (reply.type == RedisReply::Type::kInteger) return reply.integer;
  if (reply.type != RedisReply::Type::kString) return std::nullopt;
  std::int64_t value = 0;
  const char* end = reply.text.data() + reply.text.size();
  const auto [stop, ec] = std::from_chars(reply.text.data(), end, value);
  if (ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace tovarel::redis
