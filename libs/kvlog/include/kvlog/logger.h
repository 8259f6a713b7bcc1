// Structured logging for the long-running modes: one key=value text line per
// record on standard error,
//   time=2026-12-15T02:17:05.123+01:00 level=INFO msg="Forwarding tcp" listen=127.0.0.1:8000
// in the layout of Go's log/slog text handler, which log tooling already
// parses. Keys and text values are quoted only when they must be.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "errs/error.h"

namespace kvlog {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// "DEBUG", "INFO", "WARN", "ERROR".
const char* levelName(Level l);

// An attribute value: text, integer, bool, floating point, duration or error.
class Value {
public:
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(bool b) : v_(b) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Value(T n) {
    if constexpr (std::is_signed_v<T>) {
      v_ = static_cast<int64_t>(n);
    } else {
      v_ = static_cast<uint64_t>(n);
    }
  }
  Value(double d) : v_(d) {}
  template <class Rep, class Period>
  Value(std::chrono::duration<Rep, Period> d) : v_(std::chrono::duration_cast<std::chrono::nanoseconds>(d)) {}
  // An error shows its message; an empty one shows <nil>.
  Value(const errs::Error& e) : v_(e) {}

  // Appends the value as the line shows it, quoted where needed.
  void appendTo(std::string& out) const;

private:
  std::variant<std::string, int64_t, uint64_t, bool, double, std::chrono::nanoseconds, errs::Error> v_;
};

struct Attr {
  std::string key;
  Value value;
};

// A logger. Copies share the destination and its lock; a default-constructed
// logger discards everything. Each record is formatted first and then
// written with one write under the lock, so lines from concurrent tasks
// never interleave. Write failures are ignored: logging never fails a
// command.
class Logger {
public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  Logger() = default;
  // clock: where times come from (tests pin it); empty means the system clock.
  explicit Logger(std::ostream& out, Level min = Level::Info, Clock clock = {});
  // Writes to a file descriptor, which must outlive the logger.
  explicit Logger(int fd, Level min = Level::Info, Clock clock = {});

  bool enabled(Level l) const;
  void log(Level l, std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  void debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { log(Level::Debug, msg, attrs); }
  void info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { log(Level::Info, msg, attrs); }
  void warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { log(Level::Warn, msg, attrs); }
  void error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { log(Level::Error, msg, attrs); }

  // A logger that adds these attributes to every record, after the message.
  Logger with(std::initializer_list<Attr> attrs) const;

private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
  Level min_ = Level::Info;
  Clock clock_;
  std::string context_;  // rendered " key=value" pairs from with()
};

// The time as records show it: local time, milliseconds (truncated), "Z"
// for a zero offset, else "+hh:mm" / "-hh:mm".
std::string formatTime(std::chrono::system_clock::time_point t);

// Whether a key or text value must be quoted: empty, or holding a blank,
// "=", a double quote, a control or non-printing character, a Unicode
// space, or bytes that are not UTF-8.
bool needsQuoting(std::string_view s);

}  // namespace kvlog
