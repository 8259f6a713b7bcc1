#include "view/live.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "errs/error.h"
#include "strs/escape.h"
#include "view/keys.h"
#include "view/screen.h"

namespace view {

namespace {

using Steady = std::chrono::steady_clock;

// Autowrap off while the screen is ours: a row never spills into the next
// even where a character is wider than it was counted.
constexpr std::string_view kWrapOff = "\x1b[?7l", kWrapOn = "\x1b[?7h";

// How long a lone ESC waits for the rest of a sequence before it is the
// Escape key. Terminals send a sequence in one write, so this is generous.
constexpr int kEscWaitMs = 30;

void put(std::ostream& out, std::string_view s) {
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
  out.flush();
  if (!out) errs::raise("writing to the terminal failed");
}

// The loop's one wake-up: signal handlers, the cancellation and the fetch
// each write a byte (the signal's number, or a letter) into a pipe the loop
// polls beside the keys and its timer.
std::atomic<int> gWakeFd{-1};

void onSignal(int sig) {
  int saved = errno;
  int fd = gWakeFd.load();
  char b = static_cast<char>(sig);
  if (fd >= 0) (void)!::write(fd, &b, 1);
  errno = saved;
}

constexpr int kSignals[] = {SIGWINCH, SIGHUP, SIGTSTP, SIGCONT};
constexpr char kCancelled = 'c', kFetched = 'f';

class Wake {
public:
  Wake() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) errs::raise("pipe: " + std::string(strerror(errno)));
    gWakeFd.store(fds_[1]);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      struct sigaction act {};
      act.sa_handler = onSignal;
      act.sa_flags = SA_RESTART;
      sigemptyset(&act.sa_mask);
      ::sigaction(kSignals[i], &act, &old_[i]);
    }
  }
  ~Wake() {
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    gWakeFd.store(-1);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  int fd() const { return fds_[0]; }
  void poke(char b) const { (void)!::write(fds_[1], &b, 1); }
  std::string drain() const {
    std::string got;
    char buf[64];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }

private:
  int fds_[2] = {-1, -1};
  struct sigaction old_[std::size(kSignals)] {};
};

// Owns the terminal while the view runs: raw mode without echo on the keys'
// terminal (so ctrl-c and ctrl-z arrive as keys), the alternate screen and
// the hidden cursor. leave() gives all of it back and is what the
// destructor does, so every way out restores the terminal; the stream's
// error state is cleared first so a failed frame does not also swallow the
// restore.
class Terminal {
public:
  Terminal(std::ostream& out, int keys) : out_(out), keys_(keys) {
    if (keys_ >= 0 && ::tcgetattr(keys_, &saved_) != 0) keys_ = -1;
    enter();
  }
  ~Terminal() { leave(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void enter() {
    if (keys_ >= 0) {
      termios t = saved_;
      t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
      t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      ::tcsetattr(keys_, TCSANOW, &t);
      raw_ = true;
    }
    entered_ = true;
    put(out_, kEnterScreen);
  }
  // Only a screen of rows turns wrapping off: whole frames must wrap.
  void wrapOff() {
    if (!wrapOff_) put(out_, kWrapOff);
    wrapOff_ = true;
  }
  void leave() noexcept {
    if (entered_) {
      entered_ = false;
      out_.clear();
      if (wrapOff_) out_ << kWrapOn;
      wrapOff_ = false;
      out_ << kLeaveScreen;
      out_.flush();
    }
    if (raw_) {
      raw_ = false;
      ::tcsetattr(keys_, TCSANOW, &saved_);
    }
  }

private:
  std::ostream& out_;
  int keys_;
  termios saved_{};
  bool entered_ = false, raw_ = false, wrapOff_ = false;
};

// Fetches on its own thread, one at a time, when asked; the result waits
// for the loop, which is woken by done.
class Fetcher {
public:
  struct Result {
    std::optional<apiclient::Topology> topo;
    std::string error;
    std::exception_ptr fatal;
  };

  Fetcher(const ctx::Context& parent, const FetchFn& fetch, std::function<void()> done)
      : c_(ctx::withCancel(parent)), fetch_(fetch), done_(std::move(done)) {
    th_ = std::thread([this] { run(); });
  }
  ~Fetcher() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stop_ = true;
    }
    c_.cancel();
    cv_.notify_all();
    th_.join();
  }
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  // Only the loop's thread asks and takes, so busy needs no lock.
  bool busy() const { return busy_; }
  void request() {
    busy_ = true;
    std::lock_guard<std::mutex> l(mu_);
    want_ = true;
    cv_.notify_all();
  }
  std::optional<Result> take() {
    std::lock_guard<std::mutex> l(mu_);
    std::optional<Result> r = std::move(result_);
    result_.reset();
    if (r) busy_ = false;
    return r;
  }

private:
  void run() {
    for (;;) {
      {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [&] { return want_ || stop_; });
        if (stop_) return;
        want_ = false;
      }
      Result r;
      try {
        r.topo = fetch_(c_);
      } catch (const errs::Failure& f) {
        r.error = f.error().message();
      } catch (...) {
        r.fatal = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> l(mu_);
        result_ = std::move(r);
      }
      done_();
    }
  }

  ctx::Context c_;
  const FetchFn& fetch_;
  std::function<void()> done_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool want_ = false, stop_ = false, busy_ = false;
  std::optional<Result> result_;
  std::thread th_;
};

// The terminal's size; 0 by 0 when it does not say.
std::pair<int, int> sizeOf(int fd) {
  winsize ws{};
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0) return {0, 0};
  return {ws.ws_row, ws.ws_col};
}

// Stops the process the way the terminal's suspend key would have, after
// the caller gave the terminal back; returns once it is continued.
void stopSelf() {
  struct sigaction dfl {}, old {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, &old);
  sigset_t set, prev;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &set, &prev);
  ::raise(SIGTSTP);
  ::pthread_sigmask(SIG_SETMASK, &prev, nullptr);
  ::sigaction(SIGTSTP, &old, nullptr);
}

// Whole frames have no window to move: only the keys that leave, stop,
// pause or refresh mean something there.
Action streamKey(Screen& screen, const Key& k) {
  bool meaningful = k.kind == KeyKind::CtrlC || k.kind == KeyKind::CtrlZ ||
                    (k.kind == KeyKind::Char && (k.ch == 'q' || k.ch == 'p' || k.ch == 'r'));
  return meaningful ? screen.press(k) : Action::None;
}

}  // namespace

void Live(const ctx::Context& c, std::ostream& out, const LiveOptions& o, const FetchFn& fetch, const NowFn& now) {
  if (o.interval <= std::chrono::nanoseconds::zero()) errs::raise("-interval must be positive");
  auto interval = std::chrono::duration_cast<Steady::duration>(o.interval);
  int keys = o.inFd >= 0 && ::isatty(o.inFd) == 1 ? o.inFd : -1;

  Wake wake;
  Terminal term(out, keys);
  ctx::Registration cancelled = c.onDone([&] { wake.poke(kCancelled); });
  Fetcher fetcher(c, fetch, [&] { wake.poke(kFetched); });

  Screen screen(o.color);
  Painter painter;
  KeyDecoder decoder;
  auto [rows, cols] = sizeOf(o.outFd);
  // A terminal without a size cannot hold a window: whole frames instead.
  bool stream = rows == 0 || cols == 0;
  if (!stream) screen.resize(rows, cols);
  bool drawn = false;

  auto paint = [&](bool whole) {
    if (stream) {
      if (drawn && whole) put(out, std::string(kClearScreen) + screen.drawing().text + std::string(kFooter));
      return;
    }
    if (whole) painter.invalidate();
    term.wrapOff();
    std::string s = painter.paint(screen.frame());
    if (!s.empty()) put(out, s);
  };
  auto resized = [&] {
    auto [r, w] = sizeOf(o.outFd);
    stream = r == 0 || w == 0;
    if (!stream) screen.resize(r, w);
    paint(true);
  };

  auto next = Steady::now();
  bool quit = false;
  auto act = [&](Action a) {
    switch (a) {
      case Action::Quit:
        quit = true;
        break;
      case Action::Refresh:
        if (!fetcher.busy()) {
          fetcher.request();
          next = Steady::now() + interval;
        }
        break;
      case Action::Pause:
        // Resuming shows the account as it is now, not as it was.
        if (!screen.paused() && !fetcher.busy()) next = Steady::now();
        break;
      case Action::Suspend:
        term.leave();
        stopSelf();
        term.enter();
        resized();
        break;
      case Action::Redraw:
        paint(true);
        break;
      case Action::None:
        break;
    }
  };

  while (!quit && !c.done()) {
    auto t = Steady::now();
    if (!fetcher.busy() && !screen.paused() && t >= next) {
      fetcher.request();
      next += interval;
      if (next < t) next = t;  // overran: fetch again at once, once
    }
    int timeout = -1;
    if (decoder.waiting()) {
      timeout = kEscWaitMs;
    } else if (!fetcher.busy() && !screen.paused()) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Steady::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
    }
    pollfd p[2] = {{wake.fd(), POLLIN, 0}, {keys, POLLIN, 0}};
    int n = ::poll(p, keys >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) errs::raise("poll: " + std::string(strerror(errno)));

    if (n > 0 && (p[0].revents & POLLIN)) {
      for (char b : wake.drain()) {
        switch (b) {
          case kCancelled:
          case SIGHUP:
            quit = true;
            break;
          case SIGWINCH:
            resized();
            break;
          case SIGTSTP:
            act(Action::Suspend);
            break;
          case SIGCONT:
            // Stopped and continued by someone else: whatever they did to
            // the terminal meanwhile is undone.
            term.enter();
            resized();
            break;
          case kFetched:
            if (auto r = fetcher.take()) {
              if (r->fatal) std::rethrow_exception(r->fatal);
              if (c.done()) break;  // a fetch cut short by the interrupt is not worth a frame
              if (r->topo) {
                screen.show(*r->topo, Draw(o.color, *r->topo, now()));
              } else {
                screen.showError(r->error);
              }
              drawn = true;
              paint(stream);
            }
            break;
          default:
            break;
        }
      }
    }
    if (quit || c.done()) break;

    bool flush = n == 0 && decoder.waiting();
    if (n > 0 && keys >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[4096];
      ssize_t got = ::read(keys, buf, sizeof buf);
      if (got > 0) {
        decoder.feed(std::string_view(buf, static_cast<size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;  // the terminal is gone
      }
    }
    for (const Key& k : decoder.take(flush)) {
      act(stream ? streamKey(screen, k) : screen.press(k));
      if (quit) break;
    }
    if (quit) break;
    paint(false);
  }
}

}  // namespace view
