/*
 * Sends log lines through one shared spdlog logger, which is made on first use and writes to
 * standard error. LogLine escapes control characters before handing the text over. While at least
 * one LogCapture lives, the shared logger writes to a memory stream instead, and the last capture
 * to go puts standard error back. A mutex guards the logger pointer and the capture count.
 */
#include "base/logger.hpp"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>

namespace tovarel {
namespace {

constexpr const char* kPattern = "%Y/%m/%d %H:%M:%S %v";

struct LoggerState {
  std::mutex mu;
  std::shared_ptr<spdlog::logger> logger;
  std::ostringstream captured;
  int captures = 0;
};

LoggerState& State() {
  static LoggerState state;
  return state;
}

std::shared_ptr<spdlog::logger> MakeStderrLogger() {
  auto logger = std::make_shared<spdlog::logger>("tovarel",
                                                 std::make_shared<spdlog::sinks::stderr_sink_mt>());
  logger->set_pattern(kPattern, spdlog::pattern_time_type::local);
  logger->flush_on(spdlog::level::info);
  return logger;
}

// Hands out a shared_ptr copy, so the logger stays alive for its caller even if a capture swaps it
// out before the line is written.
std::shared_ptr<spdlog::logger> CurrentLogger() {
  auto& state = State();
  std::lock_guard lock(state.mu);
  if (!state.logger) state.logger = MakeStderrLogger();
  return state.logger;
}

// Control characters written as escapes, so that text from outside can never start a line of its
// own: "\n", "\r", "\t", and "\xHH" for the rest below 0x20 and for 0x7f.
std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and would
    // be escaped as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xf];
    }
  }
  return escaped;
}

}  // namespace

// The text is passed as the message itself, not as a format string, so braces in it are printed as
// they are.
void LogLine(std::string_view text) { CurrentLogger()->info(EscapeControls(text)); }

LogCapture::LogCapture() {
  auto& state = State();
  std::lock_guard lock(state.mu);
  // A capture made while another lives joins the same buffer instead of clearing it.
  if (state.captures++ == 0) {
    state.captured.str("");
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(state.captured, true);
    auto logger = std::make_shared<spdlog::logger>("tovarel-capture", sink);
    logger->set_pattern(kPattern, spdlog::pattern_time_type::local);
    state.logger = logger;
  }
}

LogCapture::~LogCapture() {
  auto& state = State();
  std::lock_guard lock(state.mu);
  if (--state.captures == 0) state.logger = MakeStderrLogger();
}

std::string LogCapture::Text() const {
  auto& state = State();
  std::lock_guard lock(state.mu);
  if (state.logger) state.logger->flush();
  return state.captured.str();
}

}  // namespace tovarel
