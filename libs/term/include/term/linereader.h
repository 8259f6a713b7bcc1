// Buffered line reads from a descriptor that a context can interrupt.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ctx/context.h"

namespace term {

class LineReader {
public:
  explicit LineReader(int fd, size_t bufSize = 4096);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  enum class End { Newline, Eof, Error };
  struct Line {
    std::string text;  // without the line feed
    End end = End::Newline;
    int err = 0;  // errno when end is Error
  };

  // Reads up to and including a line feed. Bytes after it stay buffered for
  // the next call. End of input or a read error ends the line early with
  // what was read so far. When c ends first, throws the context's error and
  // drops the partial line.
  Line readLine(const ctx::Context& c);

private:
  int fd_;
  std::vector<char> buf_;
  size_t start_ = 0, end_ = 0;
  int wake_[2] = {-1, -1};  // written to when the context ends
};

}  // namespace term
