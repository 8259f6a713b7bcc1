// Starting the program without waiting for it, so a test can kill it at a
// moment of its choosing, or with limits set before it runs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace faults {

struct Child {
  pid_t pid = -1;
  int errFd = -1;  // standard error, when captured
  int inFd = -1;   // standard input's write end, with talk
  int outFd = -1;  // standard output's read end, with talk
};

// Runs exe with args (after argv[0]) and env; standard input and output
// are /dev/null, or pipes when talk; standard error a pipe when captureErr.
// setup runs in the child before exec (limits, signal dispositions).
Child start(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
            bool captureErr = false, const std::function<void()>& setup = {}, bool talk = false);

// Waits for the child; the raw wait status.
int wait(pid_t pid);

// Everything left on fd until its end; closes it.
std::string drain(int fd);

}  // namespace faults
