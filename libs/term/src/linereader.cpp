/*
 * Collects one line at a time out of a byte buffer that is refilled from the descriptor whenever
 * it runs dry. Before each refill, poll waits on both the descriptor and a private pipe, and the
 * context's callback writes to that pipe so that a blocked wait returns. The unread range between
 * start_ and end_ is all that carries over from one call to the next.
 */
#include "term/linereader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "errs/error.h"
#include "fsys/fsys.h"

namespace term {

LineReader::LineReader(int fd, size_t bufSize) : fd_(fd), buf_(bufSize == 0 ? 1 : bufSize) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) errs::raise(fsys::osError("pipe", "", errno));
}

LineReader::~LineReader() {
  ::close(wake_[0]);
  ::close(wake_[1]);
}

LineReader::Line LineReader::readLine(const ctx::Context& c) {
  // A wake-up left from an earlier context must not end this read.
  char drain[64];
  while (::read(wake_[0], drain, sizeof drain) > 0) {
  }
  int w = wake_[1];
  ctx::Registration reg = c.onDone([w] {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(w, &b, 1);
  });

  Line out;
  for (;;) {
    if (start_ < end_) {
      const char* from = buf_.data() + start_;
      auto* nl = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
      if (nl) {
        out.text.append(from, nl);
        // With "a\nbb" buffered, text becomes "a" and start_ moves to 2, so the next call begins
        // at "bb".
        start_ += static_cast<size_t>(nl - from) + 1;
        out.end = End::Newline;
        return out;
      }
      out.text.append(from, end_ - start_);
    }
    start_ = end_ = 0;

    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      out.end = End::Error;
      out.err = errno;
      return out;
    }
    // Checked before reading, so a cancelled call leaves pending input in the descriptor for a
    // later one.
    if (c.done()) errs::raise(c.err());
    if (fds[1].revents != 0) {
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[0].revents == 0) continue;
    // POLLHUP and POLLERR fall through to read, which tells end of input
    // from failure.
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n > 0) {
      end_ = static_cast<size_t>(n);
    } else if (n == 0) {
      out.end = End::Eof;
      return out;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      out.end = End::Error;
      out.err = errno;
      return out;
    }
  }
}

}  // namespace term
