/*
 * Reads a password from a stream, asking for it twice when a person is typing.
 * ReadPasswordFromStdin picks the mode by testing whether standard input is a terminal, and an
 * EchoOff object keeps the typing hidden while ReadPassword prompts, reads and compares. A failed
 * read or a mismatch comes back as an Error, with no second try.
 */
#include "cli/password_input.hpp"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <optional>

namespace tovarel {
namespace {

// Turns the terminal's echo off for as long as it lives.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // TCSAFLUSH also drops input typed but not yet read. active_ stays false on failure, so the
    // destructor restores only what was changed.
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

// One line without its line end; nothing at the end of input.
std::optional<std::string> ReadLine(std::istream& in) {
  std::string line;
  // A last line without a newline still counts, and an empty line gives an empty string, not the
  // end of input.
  if (!std::getline(in, line) && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

Result<std::string> ReadPassword(std::istream& in, std::ostream& prompt, bool ask_twice) {
  const Error none("--password is required (or type it on standard input)");
  if (ask_twice) prompt << "Password: " << std::flush;
  const auto first = ReadLine(in);
  if (ask_twice) prompt << "\n";
  if (!first) return none;
  if (!ask_twice) return *first;
  prompt << "Password again: " << std::flush;
  const auto second = ReadLine(in);
  prompt << "\n";
  if (!second) return none;
  if (*second != *first) return Error("the two passwords typed differ");
  return *first;
}

Result<std::string> ReadPasswordFromStdin(std::ostream& prompt) {
  if (isatty(STDIN_FILENO) != 1) return ReadPassword(std::cin, prompt, false);
  const EchoOff quiet;
  return ReadPassword(std::cin, prompt, true);
}

}  // namespace tovarel
