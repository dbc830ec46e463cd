#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarel::test {

struct ChildOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's name
  std::vector<std::string> env;   // the whole environment, "NAME=value" each
  std::filesystem::path working_dir;
  std::filesystem::path stdout_file;  // created or truncated
  std::filesystem::path stderr_file;
};

// How a child ended.
struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit status, or the signal number
};

// A program started in its own process with its output going to files. The destructor kills and
// reaps a child that is still running, and the child is killed when the thread that started it
// ends (so start children from a thread that outlives them, such as the test's own), so no test
// leaves one behind, not even one that crashes. Every wait is bounded.
class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(const ChildOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status once the child has ended; nothing when it still runs after limit.
  std::optional<ExitStatus> WaitForExit(std::chrono::milliseconds limit);
  // True while the child runs (reaps it when it has ended).
  bool Running();
  // Sends SIGKILL and reaps the child; nothing when it has already ended.
  void Kill();

  pid_t pid() const { return pid_; }

 private:
  bool Reap(int flags);

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

// Runs the program to its end; kills it and throws when it is still running after limit.
ExitStatus RunToExit(const ChildOptions& options, std::chrono::milliseconds limit);

// Waits until the file holds needle. False when the child ends first or limit passes.
bool WaitForFileText(const std::filesystem::path& file, std::string_view needle,
                     ChildProcess& child, std::chrono::milliseconds limit);

// A port on 127.0.0.1 that nobody listened on a moment ago (bound to port 0, then released).
unsigned short FreeLocalPort();

// A listening socket on 127.0.0.1, held until the object goes: makes a port busy.
class BusyLocalPort {
 public:
  BusyLocalPort();  // throws when no socket can be bound
  ~BusyLocalPort();
  BusyLocalPort(const BusyLocalPort&) = delete;
  BusyLocalPort& operator=(const BusyLocalPort&) = delete;

  unsigned short port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// True when something accepts TCP connections on 127.0.0.1:port.
bool AcceptsConnections(unsigned short port);

}  // namespace tovarel::test
