#include "term/tty.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "errs/error.h"
#include "fsys/fsys.h"

namespace term {

bool isTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

int openControllingTerminal() {
  int fd;
  do {
    fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {

// The settings to put back if the process dies of a signal while echo is
// off. Only one EchoOff at a time arms it; the handler reads plain data
// that is written before the handlers are installed.
constexpr int kFatal[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::atomic<bool> gArmed{false};
int gFd = -1;
termios gSaved;
struct sigaction gOld[std::size(kFatal)];
bool gInstalled[std::size(kFatal)];

void restoreAndDie(int sig) {
  // tcsetattr, sigaction and raise are async-signal-safe.
  if (gArmed.exchange(false)) ::tcsetattr(gFd, TCSANOW, &gSaved);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

bool arm(int fd, const termios& saved) {
  bool expected = false;
  if (!gArmed.compare_exchange_strong(expected, true)) return false;
  gFd = fd;
  gSaved = saved;
  for (size_t i = 0; i < std::size(kFatal); ++i) {
    gInstalled[i] = false;
    if (::sigaction(kFatal[i], nullptr, &gOld[i]) != 0) continue;
    // A signal someone else handles (or ignores) is theirs to deal with.
    if (!(gOld[i].sa_flags & SA_SIGINFO) && gOld[i].sa_handler == SIG_DFL) {
      struct sigaction act {};
      act.sa_handler = restoreAndDie;
      sigemptyset(&act.sa_mask);
      gInstalled[i] = ::sigaction(kFatal[i], &act, nullptr) == 0;
    }
  }
  return true;
}

void disarm() {
  for (size_t i = 0; i < std::size(kFatal); ++i) {
    if (gInstalled[i]) ::sigaction(kFatal[i], &gOld[i], nullptr);
    gInstalled[i] = false;
  }
  gArmed.store(false);
}

}  // namespace

EchoOff::EchoOff(int fd) : fd_(fd) {
  if (::tcgetattr(fd, &saved_) != 0) errs::raise(fsys::osError("tcgetattr", "terminal", errno));
  termios t = saved_;
  // ECHONL would still echo the line feed; the prompter writes its own.
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  t.c_lflag |= ICANON | ISIG;
  t.c_iflag |= ICRNL;
  armed_ = arm(fd, saved_);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    int e = errno;
    if (armed_) disarm();
    errs::raise(fsys::osError("tcsetattr", "terminal", e));
  }
}

EchoOff::~EchoOff() {
  ::tcsetattr(fd_, TCSANOW, &saved_);
  if (armed_) disarm();
}

}  // namespace term
