#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tovarel {

// Waits for delay on a background thread, or less when stop is asked for.
inline void PauseUnlessStopped(const std::stop_token& stop, std::chrono::milliseconds delay) {
  std::mutex mu;
  std::condition_variable_any never;
  std::unique_lock lock(mu);
  never.wait_for(lock, stop, delay, [] { return false; });
}

}  // namespace tovarel
