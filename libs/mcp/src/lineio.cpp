#include "lineio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <fmt/format.h>

namespace mcp::detail {

WakePipe::WakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) errs::raisef("creating wake pipe: {}", std::strerror(errno));
  r_ = fds[0];
  w_ = fds[1];
}

WakePipe::~WakePipe() {
  close(r_);
  close(w_);
}

void WakePipe::wake() {
  char c = 1;
  // A full pipe already wakes the reader, so a failed write loses nothing.
  [[maybe_unused]] ssize_t n = write(w_, &c, 1);
}

LineReader::Status LineReader::next(Line& out) {
  for (;;) {
    size_t nl = buf_.find('\n', scanned_);
    if (nl != std::string::npos) {
      size_t len = nl - pos_;
      out.tooLong = discarding_ || len > max_;
      discarding_ = false;
      out.text.clear();
      if (!out.tooLong) {
        if (len > 0 && buf_[nl - 1] == '\r') --len;
        out.text.assign(buf_, pos_, len);
      }
      pos_ = nl + 1;
      scanned_ = pos_;
      // Consumed bytes are dropped in bulk, not line by line.
      if (pos_ >= buf_.size() / 2) {
        buf_.erase(0, pos_);
        scanned_ -= pos_;
        pos_ = 0;
      }
      return Status::Line;
    }
    scanned_ = buf_.size();
    if (buf_.size() - pos_ > max_) {
      // Drop what we hold of this line and everything up to its line feed.
      discarding_ = true;
    }
    if (discarding_) {
      buf_.clear();
      pos_ = scanned_ = 0;
    }
    if (eof_) {
      out.tooLong = discarding_;
      discarding_ = false;
      out.text.assign(buf_, pos_, std::string::npos);
      buf_.clear();
      pos_ = scanned_ = 0;
      if (!out.text.empty() && out.text.back() == '\r') out.text.pop_back();
      // A last message without a line feed still counts.
      if (out.tooLong || !out.text.empty()) return Status::Line;
      return Status::End;
    }
    if (woken_) return Status::Woken;
    if (!fill() && woken_) return Status::Woken;
  }
}

bool LineReader::fill() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_->readFd(), POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      errs::raisef("reading input: poll: {}", std::strerror(errno));
    }
    if (fds[1].revents != 0) {
      woken_ = true;
      return false;
    }
    if (fds[0].revents & POLLNVAL) errs::raise("reading input: descriptor is not open");
    if (fds[0].revents == 0) continue;
    char chunk[65536];
    ssize_t got = read(fd_, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      errs::raisef("reading input: {}", std::strerror(errno));
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    buf_.append(chunk, static_cast<size_t>(got));
    return true;
  }
}

namespace {

// Blocks SIGPIPE on this thread while it writes, and swallows one that the
// write raised, so a vanished peer is an EPIPE error like any other.
class SigpipeGuard {
public:
  SigpipeGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeGuard() {
    if (raised_ && !wasPending_) {
      timespec zero{0, 0};
      while (sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void raised() { raised_ = true; }

private:
  sigset_t set_;
  sigset_t old_;
  bool wasPending_ = false;
  bool raised_ = false;
};

}  // namespace

errs::Error writeAll(int fd, std::string_view data, const WakePipe* wake,
                     std::optional<std::chrono::steady_clock::time_point> deadline) {
  SigpipeGuard guard;
  while (!data.empty()) {
    // Waiting in poll rather than in write keeps the wait interruptible.
    // Once a pipe polls writable, a write of at most PIPE_BUF bytes does
    // not block.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake ? wake->readFd() : -1, POLLIN, 0}};
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return errs::New("writing output: the peer is not reading");
      timeout = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
    }
    int n = poll(fds, wake ? 2 : 1, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::Newf("writing output: poll: {}", std::strerror(errno));
    }
    if (n == 0) continue;
    if (wake && fds[1].revents != 0) return errs::New("writing output: the session is closing");
    if (fds[0].revents & POLLNVAL) return errs::New("writing output: descriptor is not open");
    size_t chunk = std::min<size_t>(data.size(), PIPE_BUF);
    ssize_t w = write(fd, data.data(), chunk);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      int e = errno;
      if (e == EPIPE) guard.raised();
      return errs::Newf("writing output: {}", std::strerror(e));
    }
    data.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

}  // namespace mcp::detail
