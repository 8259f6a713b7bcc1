// Newline-delimited framing on raw descriptors.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "errs/error.h"

namespace mcp::detail {

// A pipe whose read end wakes a poll; shared with callbacks that may outlive
// the code that made it.
class WakePipe {
public:
  WakePipe();
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  void wake();
  int readFd() const { return r_; }

private:
  int r_ = -1;
  int w_ = -1;
};

// Reads lines from fd until end of input or until the wake pipe fires.
class LineReader {
public:
  LineReader(int fd, std::shared_ptr<WakePipe> wake, size_t maxLine) : fd_(fd), wake_(std::move(wake)), max_(maxLine) {}

  struct Line {
    std::string text;      // without the line feed (and a trailing CR)
    bool tooLong = false;  // text is empty: the line exceeded the limit and was skipped
  };
  enum class Status { Line, End, Woken };

  // Throws errs::Failure when reading fails.
  Status next(Line& out);

private:
  bool fill();  // false at end of input or on wake
  int fd_;
  std::shared_ptr<WakePipe> wake_;
  size_t max_;
  std::string buf_;
  size_t pos_ = 0;      // start of the current line in buf_
  size_t scanned_ = 0;  // buf_ before this holds no line feed of the current line
  bool discarding_ = false;
  bool woken_ = false;
  bool eof_ = false;
};

// Writes all of data to fd. A closed reader yields an error instead of
// SIGPIPE, without touching the process's signal disposition. When the wake
// pipe fires first (the session is closing), the write is abandoned with an
// error, so a peer that stopped reading cannot hold a thread forever.
// With a deadline, giving up when it passes is an error too.
errs::Error writeAll(int fd, std::string_view data, const WakePipe* wake = nullptr,
                     std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace mcp::detail
