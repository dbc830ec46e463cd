#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>

namespace tovarel {

// Serialises work per key (an account id, say) without a table that grows: each key maps to one
// of a fixed set of mutexes, so two keys rarely, and one key always, share a lock.
class KeyedLocks {
 public:
  std::unique_lock<std::mutex> Lock(std::string_view key) {
    return std::unique_lock(mutexes_[std::hash<std::string_view>{}(key) % mutexes_.size()]);
  }

 private:
  std::array<std::mutex, 64> mutexes_;
};

}  // namespace tovarel
