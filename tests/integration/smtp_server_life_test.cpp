// The test SMTP server never outlives the test process that started it, even one that crashes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/smtp_server.hpp"
#include "support/temp_dir.hpp"

namespace tovarel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildOptions;
using test::ChildProcess;

constexpr char kPidFileVariable[] = "TOVAREL_TEST_PID_FILE";

// True once the process has ended: gone, or dead and waiting to be reaped.
bool Ended(pid_t pid) {
  const std::string stat = test::ReadFile(fs::path("/proc") / std::to_string(pid) / "stat");
  if (stat.empty()) return true;
  const auto state_at = stat.rfind(')') + 2;
  return state_at >= stat.size() || stat[state_at] == 'Z' || stat[state_at] == 'X';
}

bool EndsWithin(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Run by the test below as a process of its own: holds an SMTP server, writes the server's
// process id to the file named by TOVAREL_TEST_PID_FILE, and waits to be killed.
TEST(SmtpServerLifeTest, DISABLED_HoldsAServerUntilKilled) {
  const char* pid_file = std::getenv(kPidFileVariable);
  ASSERT_NE(pid_file, nullptr);
  test::SmtpTestServer server;
  test::WriteFile(pid_file, std::to_string(server.pid()) + "\n");
  std::this_thread::sleep_for(5min);
}

std::vector<std::string> Environment(const fs::path& pid_file) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                  std::string(kPidFileVariable) + "=" + pid_file.string()};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// The parent is killed as a crash would end it, with no destructor run: the server ends too,
// whether a test program started it or a Node test (here a shell in its place).
TEST(SmtpServerLifeTest, TheServerEndsWithTheProcessThatStartedIt) {
  test::TempDir dir;
  const fs::path pid_file = dir.path() / "server.pid";
  fs::create_directory(dir.path() / "mail");
  const std::string config =
      R"({"outDir":")" + (dir.path() / "mail").string() + R"(","starttls":false})";
  const std::string script = TOVAREL_SOURCE_DIR "/tests/e2e/support/smtp_server.js";
  struct Row {
    const char* parent;
    fs::path program;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"a test program",
       fs::read_symlink("/proc/self/exe"),
       {"--gtest_filter=SmtpServerLifeTest.DISABLED_HoldsAServerUntilKilled",
        "--gtest_also_run_disabled_tests"}},
      // The shell writes the server's pid once the server listens, as the test program does.
      {"a Node test",
       "/bin/sh",
       {"-c", "node " + script + " '" + config + "' > server.out & until grep -q listening " +
                  "server.out; do sleep 0.05; done; echo $! > " + pid_file.string() + "; wait"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.parent);
    fs::remove(pid_file);
    const ChildOptions options{.program = row.program,
                               .args = row.args,
                               .env = Environment(pid_file),
                               .working_dir = dir.path(),
                               .stdout_file = dir.path() / "parent.out",
                               .stderr_file = dir.path() / "parent.err"};
    ChildProcess parent(options);
    ASSERT_TRUE(test::WaitForFileText(pid_file, "\n", parent, 60s))
        << test::ReadFile(options.stderr_file);
    const pid_t server = std::stoi(test::ReadFile(pid_file));
    ASSERT_FALSE(Ended(server));

    parent.Kill();
    EXPECT_TRUE(EndsWithin(server, 10s));
  }
}

}  // namespace
}  // namespace tovarel
