/*
 * Prepares a temporary directory tree and an environment, then runs a program in it and collects
 * its output and end. Sandbox::run turns the options into argument and environment lists and
 * passes them to runProcess, which forks, execs and then serves the child's pipes from one polling
 * loop. Trouble in setting up or starting the program is thrown as an exception, while the way the
 * child ended is reported in RunResult.
 */
#include "testkit/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace testkit {

namespace {

// Reads errno for the message, so call it before anything else can change errno.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("testkit: " + what + ": " + std::strerror(errno));
}

// The test for '=' keeps HOME from matching HOMEPAGE=x, and the size test keeps that index inside
// the entry.
bool hasName(const std::string& entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

void setVar(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  for (auto& e : env) {
    if (hasName(e, name)) {
      e = name + "=" + value;
      return;
    }
  }
  env.push_back(name + "=" + value);
}

void unsetVar(std::vector<std::string>& env, std::string_view name) {
  std::erase_if(env, [&](const std::string& e) { return hasName(e, name); });
}

// The pointers borrow from the strings in v, so v must stay alive and unchanged until exec. The
// closing null is how execve finds the end.
std::vector<char*> cstrs(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Owns one descriptor and closes it on scope exit, also when fail throws. Pass it by reference: a
// copy would close the same number again.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Both ends are close-on-exec; the child's copies made by dup2 lose that flag and so survive exec.
void makePipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) fail("pipe");
  r.fd = p[0];
  w.fd = p[1];
}

}  // namespace

Sandbox::Sandbox() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp writes the final name over the X's, hence a writable string. An empty TMPDIR counts as
  // unset.
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/halvane-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
  root_ = tmpl;
  for (const char* sub : {"/config", "/cache", "/home"}) {
    std::filesystem::create_directory(root_ + sub);
  }
}

Sandbox::~Sandbox() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::vector<std::string> Sandbox::baseEnv() const {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string s(*e);
    // This must come before the setVar calls below, which put some HALVANE_ names back with
    // sandbox values.
    if (s.rfind("HALVANE_", 0) == 0) continue;
    env.push_back(std::move(s));
  }
  for (const char* name : {"CONSOLE_TOKEN", "CLAUDE_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    unsetVar(env, name);
  }
  setVar(env, "HOME", homeDir());
  setVar(env, "HALVANE_CONFIG_DIR", configDir());
  setVar(env, "HALVANE_CACHE_DIR", cacheDir());
  setVar(env, "HALVANE_NO_UPDATE_CHECK", "1");
  return env;
}

RunResult Sandbox::run(const std::string& exe, const RunOptions& o) const {
  std::vector<std::string> env = baseEnv();
  // Removal comes first, so a name listed in both unset and env ends up set.
  for (const auto& name : o.unset) unsetVar(env, name);
  for (const auto& [k, v] : o.env) setVar(env, k, v);
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), o.args.begin(), o.args.end());
  return runProcess(exe, argv, env, o.stdinText, o.timeout, o.cwd.empty() ? homeDir() : o.cwd, o.interruptWhen,
                    o.newSession, o.tty, o.interruptSignal);
}

RunResult runProcess(const std::string& exe, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, const std::optional<std::string>& stdinText,
                     std::chrono::milliseconds timeout, const std::string& cwd,
                     const std::function<bool(const std::string&, const std::string&)>& interruptWhen,
                     bool newSession, const std::string& tty, int interruptSignal) {
  // A child that closes its standard input early must not kill the test
  // with SIGPIPE; the child gets the default back before exec.
  static const bool ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignored;

  Fd inR, inW, outR, outW, errR, errW, execR, execW;
  if (stdinText) {
    makePipe(inR, inW);
  } else {
    inR.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (inR.fd < 0) fail("open /dev/null");
  }
  makePipe(outR, outW);
  makePipe(errR, errW);
  // Tells the parent whether exec worked: success closes the write end and the parent reads end of
  // file, failure sends the errno value through it.
  makePipe(execR, execW);

  // Everything the child touches is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<char*> av = cstrs(argv);
  std::vector<char*> ev = cstrs(env);
  const char* dir = cwd.empty() ? nullptr : cwd.c_str();
  const char* ttyPath = tty.empty() ? nullptr : tty.c_str();

  pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // A signal mask survives exec, so a signal blocked in the test's thread would otherwise stay
    // blocked in the program, interruptSignal included.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // A terminal that cannot be opened ends the child with status 126 and nothing in the exec
    // pipe, so it shows as an exit code and not as an exception.
    if (newSession || ttyPath) ::setsid();
    // The first terminal a session leader opens becomes its controlling one.
    if (ttyPath && ::open(ttyPath, O_RDWR) < 0) ::_exit(126);
    ::dup2(inR.fd, 0);
    ::dup2(outW.fd, 1);
    ::dup2(errW.fd, 2);
    // Marks descriptors instead of closing them, because execW must stay usable until exec. The
    // loop is the fallback when close_range fails; execW already has the flag from makePipe.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 4096; ++fd) {
        if (fd != execW.fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    int err = 0;
    // A failed chdir is reported like a failed exec. A relative exe is resolved after this change
    // of directory.
    if (dir && ::chdir(dir) != 0) {
      err = errno;
    } else {
      ::execve(exe.c_str(), av.data(), ev.data());
      err = errno;
    }
    ssize_t w = ::write(execW.fd, &err, sizeof err);
    (void)w;
    ::_exit(127);
  }

  // The parent must drop the child's ends: with its own execW open the read below would not end,
  // and with outW or errW open those pipes would not reach end of file.
  inR.reset();
  outW.reset();
  errW.reset();
  execW.reset();

  int execErr = 0;
  ssize_t got;
  do {
    got = ::read(execR.fd, &execErr, sizeof execErr);
  } while (got < 0 && errno == EINTR);
  // Anything but a full int means that exec went through. Otherwise the child is reaped first, so
  // no zombie is left when fail throws.
  if (got == static_cast<ssize_t>(sizeof execErr)) {
    ::waitpid(pid, nullptr, 0);
    errno = execErr;
    fail("cannot run " + exe);
  }

  RunResult res;
  std::string_view pending = stdinText ? std::string_view(*stdinText) : std::string_view();
  // Non-blocking, so that a text larger than the pipe cannot stall the parent while the child
  // waits for its output to be read. An empty text closes the pipe at once.
  if (stdinText) {
    ::fcntl(inW.fd, F_SETFL, ::fcntl(inW.fd, F_GETFL) | O_NONBLOCK);
    if (pending.empty()) inW.reset();
  }

  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  bool exited = false;
  bool interrupted = false;
  for (;;) {
    // After the child is reaped its PID may be reused, so exited also guards both kill calls.
    if (!exited) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) exited = true;
    }
    // Asked again on each pass with the output gathered so far, until it returns true; the signal
    // is sent once.
    if (!exited && !interrupted && interruptWhen && interruptWhen(res.out, res.err)) {
      ::kill(pid, interruptSignal);
      interrupted = true;
    }
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outR.fd >= 0) {
      outIdx = n;
      fds[n++] = {outR.fd, POLLIN, 0};
    }
    if (errR.fd >= 0) {
      errIdx = n;
      fds[n++] = {errR.fd, POLLIN, 0};
    }
    if (inW.fd >= 0 && !exited) {
      inIdx = n;
      fds[n++] = {inW.fd, POLLOUT, 0};
    }
    // With no pipe left to poll but the child still running, the loop sleeps 20 ms per pass and
    // keeps checking for exit and timeout.
    if (n == 0) {
      if (exited) break;
    }
    // Once the child is gone its output is all in the pipes; a descendant
    // that kept them open does not hold the test up.
    int wait = exited ? 0 : 20;
    int pr = n ? ::poll(fds, n, wait) : (::usleep(20000), 0);
    if (pr < 0 && errno != EINTR) fail("poll");
    bool progressed = false;
    // Takes at most 16384 bytes per pass. If 40000 bytes remain after exit, passes take 16384,
    // 16384 and 7232, and the next finds nothing and ends the loop.
    auto drain = [&](int idx, Fd& fd, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      char buf[16384];
      ssize_t k = ::read(fd.fd, buf, sizeof buf);
      if (k > 0) {
        into.append(buf, static_cast<size_t>(k));
        progressed = true;
      } else if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    if (pr > 0) {
      drain(outIdx, outR, res.out);
      drain(errIdx, errR, res.err);
      // A write may take just part of the text; the rest waits for a later pass. If the child has
      // closed its input, the remainder is dropped without failing the run.
      if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t k = ::write(inW.fd, pending.data(), pending.size());
        if (k > 0) pending.remove_prefix(static_cast<size_t>(k));
        if ((k < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) inW.reset();
      }
    }
    if (exited && !progressed) break;
    // The loop goes on after the kill, so output written before the timeout is still collected.
    if (!exited && std::chrono::steady_clock::now() >= deadline) {
      // Only the child itself is killed; it is ours by PID.
      ::kill(pid, SIGKILL);
      res.timedOut = true;
      ::waitpid(pid, &status, 0);
      exited = true;
    }
  }
  // One of the two fields is filled in; the other keeps its default.
  if (WIFEXITED(status)) {
    res.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.termSignal = WTERMSIG(status);
  }
  return res;
}

}  // namespace testkit
