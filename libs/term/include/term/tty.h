// The terminal primitives the prompter stands on.
#pragma once

#include <termios.h>

namespace term {

bool isTerminal(int fd);

// Opens the process's controlling terminal ("/dev/tty") for reading and
// writing, close-on-exec; -1 when there is none.
int openControllingTerminal();

// While alive, the terminal on fd does not echo what is typed; line editing
// and the signal keys keep working. The saved settings come back when it is
// destroyed, and also when a signal that would end the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT with their default action) arrives meanwhile, so
// the user's shell is never left without echo. Throws errs::Failure when fd
// is not a terminal.
class EchoOff {
public:
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

private:
  int fd_;
  termios saved_;
  bool armed_ = false;
};

}  // namespace term
