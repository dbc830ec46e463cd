#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace tovarel {

// SIGTERM and SIGINT while the server runs. Made before any other thread starts, it blocks both
// signals in every thread and waits for them on a thread of its own: the first calls on_first
// there (the orderly stop), a second ends the process at once, as the signal does by default.
class StopSignals {
 public:
  explicit StopSignals(std::function<void(const char* name)> on_first);
  ~StopSignals();  // Stop
  // Waits for the signals no longer: once it returns, on_first is not running and will not run.
  void Stop();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void Watch();

  std::function<void(const char* name)> on_first_;
  std::atomic<bool> done_{false};
  std::thread watcher_;
};

}  // namespace tovarel
