#pragma once

#include <string>

namespace tovarel::redis {

// A Lua script and its SHA-1, made once (a static of the code that runs it) and run with
// RedisClient::Run, by EVALSHA while Redis has it cached and by EVAL when it does not.
class RedisScript {
 public:
  explicit RedisScript(std::string source);

  const std::string& source() const { return source_; }
  const std::string& sha1() const { return sha1_; }  // lower-case hexadecimal

 private:
  std::string source_;
  std::string sha1_;
};

}  // namespace tovarel::redis
