#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovarel::redis {

// One reply of Redis as a plain value. An error reply never becomes a RedisReply: commands give
// it as an Error.
struct RedisReply {
  enum class Type { kNil, kInteger, kString, kStatus, kArray };

  Type type = Type::kNil;
  std::int64_t integer = 0;          // kInteger
  std::string text;                  // kString (bulk) and kStatus ("OK")
  std::vector<RedisReply> elements;  // kArray

  bool nil() const { return type == Type::kNil; }
};

}  // namespace tovarel::redis
