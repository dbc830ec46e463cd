#include "cli/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "base/logger.hpp"

namespace tovarel {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

const char* NameOf(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

// Ends the process as the signal's default action does.
[[noreturn]] void DieOf(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached
}

}  // namespace

StopSignals::StopSignals(std::function<void(const char* name)> on_first)
    : on_first_(std::move(on_first)) {
  const sigset_t set = StopSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);  // threads started from now on inherit it
  watcher_ = std::thread([this] { Watch(); });
}

StopSignals::~StopSignals() { Stop(); }

void StopSignals::Stop() {
  done_ = true;
  if (watcher_.joinable()) watcher_.join();
}

void StopSignals::Watch() {
  const sigset_t set = StopSet();
  // A short wait at a time, so that the watcher notices when it is no longer wanted.
  const timespec pause{0, 100'000'000};
  bool first = true;
  while (!done_) {
    const int signal = ::sigtimedwait(&set, nullptr, &pause);
    if (signal < 0) continue;  // EAGAIN: time to look at done_; EINTR: again
    if (!first) {
      Log("Stopping at once on a second", NameOf(signal));
      DieOf(signal);
    }
    first = false;
    on_first_(NameOf(signal));
  }
}

}  // namespace tovarel
