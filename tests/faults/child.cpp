/*
 * Forks and executes a program with its standard streams on /dev/null or pipes, and hands the
 * caller its pid and the parent's pipe ends. The caller reaps the pid with wait and owns the
 * descriptors; drain closes the one it reads. Drain captured output before wait, since a child
 * blocked on a full pipe cannot exit.
 */
#include "child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace faults {

Child start(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
            bool captureErr, const std::function<void()>& setup, bool talk) {
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> av, ev;
  // These pointers borrow from argv and env, so neither may change before execve.
  for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  int errp[2] = {-1, -1};
  // Close-on-exec drops the original pipe ends at execve; the dup2 copies on 0 to 2 lack the flag
  // and survive.
  if (captureErr && ::pipe2(errp, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int inp[2] = {-1, -1}, outp[2] = {-1, -1};
  if (talk && (::pipe2(inp, O_CLOEXEC) != 0 || ::pipe2(outp, O_CLOEXEC) != 0)) throw std::runtime_error("pipe");
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // Everything the child needs is prepared above: between fork and exec it
  // only duplicates descriptors and runs setup.
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(talk ? inp[0] : null, 0);
    ::dup2(talk ? outp[1] : null, 1);
    ::dup2(captureErr ? errp[1] : null, 2);
    if (setup) setup();
    ::execve(exe.c_str(), av.data(), ev.data());
    ::_exit(127);
  }
  ::close(null);
  Child c{pid, -1, -1, -1};
  if (talk) {
    ::close(inp[0]);
    ::close(outp[1]);
    c.inFd = inp[1];
    c.outFd = outp[0];
  }
  if (captureErr) {
    ::close(errp[1]);
    c.errFd = errp[0];
  }
  return c;
}

int wait(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid");
  }
  return st;
}

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero means every write end is closed, including the parent's copy that start closes; a read
    // error also ends here, keeping earlier bytes.
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

}  // namespace faults
