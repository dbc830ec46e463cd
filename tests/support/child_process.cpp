/*
 * Starts programs with fork and execve, watches them by polling, and offers loopback sockets for
 * tests that need a free or a busy port. Waiting, checking and killing all go through Reap, which
 * collects the exit status once and stores it, so these calls can be repeated in any order.
 * RunToExit and WaitForFileText build on that with a time limit. Descriptors opened here are
 * close-on-exec, so a child keeps just its three standard streams from them.
 */
#include "child_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "temp_dir.hpp"

namespace tovarel::test {
namespace {

constexpr std::chrono::milliseconds kPollInterval{20};

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  // The mode 0644 matters only when O_CREAT makes a new file. Opening in the parent lets a bad
  // path throw before there is a child.
  Fd(const std::filesystem::path& file, int flags)
      : fd_(::open(file.c_str(), flags | O_CLOEXEC, 0644)) {
    if (fd_ < 0) {
      throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
    }
  }
  ~Fd() { ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A NULL-terminated array of pointers into texts, for execve.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  // The pointers refer to the strings' own storage, so texts must stay alive and unchanged until
  // execve has used them.
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Tells which port the system chose after a bind to port 0; returns 0 when the query fails.
unsigned short BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// A socket bound to 127.0.0.1 on an ephemeral port, listening when asked; -1 on failure.
int BindLoopback(bool listen) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = Loopback(0);
  // listen runs only after a successful bind and only when asked, so a socket made with false
  // holds the port but refuses connections.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (listen && ::listen(fd, 8) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<std::string> argv_texts{options.program.string()};
  // The program's path comes first as argv[0], and the caller's arguments follow it.
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_texts = options.env;
  std::vector<char*> argv = PointersTo(argv_texts);
  std::vector<char*> envp = PointersTo(env_texts);
  const std::string program = options.program.string();
  const std::string working_dir = options.working_dir.string();

  // Reads from standard input meet the end of the file at once, so a child cannot wait for a
  // terminal.
  const Fd in("/dev/null", O_RDONLY);
  const Fd out(options.stdout_file, O_WRONLY | O_CREAT | O_TRUNC);
  const Fd err(options.stderr_file, O_WRONLY | O_CREAT | O_TRUNC);

  // Taken before fork so that the child can tell whether its parent has already gone and been
  // replaced by another.
  const pid_t parent = ::getpid();
  // The child cannot throw into the parent, so its setup failures appear as exit statuses: 125 for
  // the parent-death request, 126 for redirection or the working directory, 127 when execve fails.
  pid_ = ::fork();
  if (pid_ == 0) {
    // Killed when this process ends, however it ends; it may have ended before the request.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(125);
    if (::dup2(in.get(), STDIN_FILENO) < 0 || ::dup2(out.get(), STDOUT_FILENO) < 0 ||
        ::dup2(err.get(), STDERR_FILENO) < 0 || ::chdir(working_dir.c_str()) != 0) {
      ::_exit(126);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // Saved at once, since building the message could change errno.
  const int fork_errno = errno;
  if (pid_ < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(fork_errno));
}

ChildProcess::~ChildProcess() { Kill(); }

// Returns true when there is nothing left to wait for. Flags of WNOHANG make it a poll, 0 makes it
// block. A stored status short-circuits the call because a child can be reaped once, and its pid
// may then be reused.
bool ChildProcess::Reap(int flags) {
  if (status_ || pid_ <= 0) return true;
  int raw = 0;
  pid_t reaped = 0;
  do {
    reaped = ::waitpid(pid_, &raw, flags);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == 0) return false;
  if (reaped < 0) {
    status_ = ExitStatus{.exited = false, .code = 0};  // already gone: nothing to wait for
  } else if (WIFEXITED(raw)) {
    status_ = ExitStatus{.exited = true, .code = WEXITSTATUS(raw)};
  } else {
    // An exit with status 3 is stored as {true, 3}, an end by SIGKILL as {false, 9}.
    status_ = ExitStatus{.exited = false, .code = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0};
  }
  return true;
}

std::optional<ExitStatus> ChildProcess::WaitForExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls before looking at the clock, so a limit of zero still notices a child that has already
  // ended.
  while (!Reap(WNOHANG)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
  return status_;
}

bool ChildProcess::Running() { return !Reap(WNOHANG); }

void ChildProcess::Kill() {
  // Reaps a child that has ended by itself, so that the signal below is not sent to a pid that is
  // no longer ours.
  if (!Running()) return;
  ::kill(pid_, SIGKILL);
  // Blocks until the killed child is collected, which leaves no zombie.
  Reap(0);
}

ExitStatus RunToExit(const ChildOptions& options, std::chrono::milliseconds limit) {
  ChildProcess child(options);
  if (auto status = child.WaitForExit(limit)) return *status;
  // Killed before its stderr file is read, so the message holds everything the child wrote there.
  child.Kill();
  throw std::runtime_error(options.program.string() + " was still running after " +
                           std::to_string(limit.count()) + " ms\nstderr:\n" +
                           ReadFile(options.stderr_file));
}

bool WaitForFileText(const std::filesystem::path& file, std::string_view needle,
                     ChildProcess& child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ReadFile(file).find(needle) != std::string::npos) return true;
    if (!child.Running() || std::chrono::steady_clock::now() >= deadline) {
      // Reads once more, because the child may have written the text and ended between the first
      // read and the check.
      return ReadFile(file).find(needle) != std::string::npos;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

unsigned short FreeLocalPort() {
  // The port is released again before the caller uses it, so another process could take it in
  // between.
  const int fd = BindLoopback(false);
  if (fd < 0) throw std::runtime_error("cannot bind a local port");
  const unsigned short port = BoundPort(fd);
  ::close(fd);
  return port;
}

BusyLocalPort::BusyLocalPort() : fd_(BindLoopback(true)) {
  if (fd_ < 0) throw std::runtime_error("cannot listen on a local port");
  port_ = BoundPort(fd_);
}

BusyLocalPort::~BusyLocalPort() { ::close(fd_); }

// The kernel completes the handshake for a listening socket, so this can succeed even if the
// program never calls accept.
bool AcceptsConnections(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = Loopback(port);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace tovarel::test
