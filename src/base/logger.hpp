#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace tovarel {

// The process-wide logger: one line per call on standard error, prefixed with the local date and
// time as "YYYY/MM/DD HH:MM:SS ". Items are joined by single spaces. Control characters (below
// 0x20, and 0x7f) are written as escapes ("\n", "\r", "\t", "\x1b"), so one call is always one
// line, whatever text from outside it holds.
void LogLine(std::string_view text);

// Text of an optional value for a log line: "<nil>" when absent.
template <class T>
std::string OrNil(const std::optional<T>& value) {
  if (!value) return "<nil>";
  std::ostringstream out;
  out << *value;
  return out.str();
}

template <class... Items>
void Log(const Items&... items) {
  std::ostringstream out;
  bool first = true;
  ((out << (first ? "" : " ") << items, first = false), ...);
  LogLine(out.str());
}

// Replaces the sink (tests capture lines); nullptr restores standard error.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const;  // every line written since construction
  bool Contains(std::string_view needle) const { return Text().find(needle) != std::string::npos; }
};

}  // namespace tovarel
