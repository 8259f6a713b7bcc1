#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <cstring>

#include "agenthost/agenthost.h"
#include "errs/error.h"
#include "fsys/fsys.h"
#include "strs/strs.h"

extern char** environ;

namespace agenthost {

std::string lookPath(const std::string& name, const Getenv& getenv) {
  for (const std::string& dir : strs::split(getenv("PATH"), ":")) {
    // An empty entry means the current directory, which is never searched
    // for a program we are about to run.
    if (dir.empty() || dir[0] != '/') continue;
    std::string p = fsys::joinPath(dir, name);
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

namespace {

// Reaps pid, which was asked to stop: SIGKILL when it has not gone within
// the grace (ours, by its PID).
void stopChild(pid_t pid) {
  ::kill(pid, SIGTERM);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= until) break;
    ::usleep(20000);
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ProgramRun runProgram(const std::string& exe, const std::vector<std::string>& args, std::chrono::milliseconds limit,
                      const ctx::Context& c) {
  c.check();
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) errs::raise(fsys::osError("pipe", exe, errno));
  // Wakes the wait below when c ends; the registration is dropped before
  // the pipe is closed.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    int e = errno;
    ::close(p[0]);
    ::close(p[1]);
    errs::raise(fsys::osError("pipe", exe, e));
  }
  struct Closer {
    int a, b;
    ~Closer() {
      ::close(a);
      ::close(b);
    }
  } closeWake{wake[0], wake[1]};
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_adddup2(&fa, p[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(p[1]);
  if (rc != 0) {
    ::close(p[0]);
    errs::raise(fsys::osError("fork/exec", exe, rc));
  }
  int w = wake[1];
  ctx::Registration reg = c.onDone([w] {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(w, &b, 1);
  });

  ProgramRun r;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool timedOut = false, interrupted = false;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      ::kill(pid, SIGKILL);  // ours, by its PID
      break;
    }
    pollfd f[2] = {{p[0], POLLIN, 0}, {wake[0], POLLIN, 0}};
    int n = ::poll(f, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    if (c.done()) {
      interrupted = true;
      break;
    }
    if (n <= 0 || f[0].revents == 0) continue;
    ssize_t k = ::read(p[0], buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    r.output.append(buf, static_cast<size_t>(k));
  }
  reg.reset();
  if (interrupted) {
    // The pipe stays open while it stops: what it says on its way out must
    // not kill it with SIGPIPE before its own cleanup has run.
    stopChild(pid);
    ::close(p[0]);
    errs::raise(errs::Wrap(fmt::format("{} was stopped", exe), c.err()));
  }
  ::close(p[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    r.failure = fmt::format("did not finish within {} seconds and was stopped",
                            std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  } else if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
    if (r.status != 0) r.failure = fmt::format("exit status {}", r.status);
  } else if (WIFSIGNALED(status)) {
    r.failure = fmt::format("signal: {}", ::strsignal(WTERMSIG(status)));
  }
  return r;
}

}  // namespace agenthost
