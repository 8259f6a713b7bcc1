/*
 * Starts the two child processes a port-forward test needs and watches them from outside. Both go
 * through one spawn helper, with pipes carrying their output back to the test. The Console peer
 * announces its ports in one line and then records events in a temporary file, which the waiting
 * methods read again on each try. The forward's output is collected only while one of its waiting
 * methods runs, since these call drain(). Its status_ stays -2 until waitpid reaps the process,
 * and every later kill or wait depends on that value.
 */
#include "procs.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testkit/files.h"
#include "testkit/wait.h"

extern char** environ;

namespace fwdtest {

namespace {

// A negative descriptor leaves that stream inherited from the test. argv[0] must be a path, since
// posix_spawn does not search PATH. dup2 clears close-on-exec on its target, so O_CLOEXEC pipe
// ends reach the child only as 0, 1 or 2.
pid_t spawn(const std::vector<std::string>& args, char** env, int in, int out, int err) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&fa, err, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("spawn " + args[0] + " failed");
  return pid;
}


}  // namespace

Console::Console(std::vector<std::string> flags) {
  // The PID separates test processes and the counter separates Consoles within one, so no two live
  // peers share an event file.
  static std::atomic<int> seq{0};
  eventPath_ = "/tmp/consolepeer-events-" + std::to_string(getpid()) + "-" + std::to_string(seq++);
  unlink(eventPath_.c_str());
  std::vector<std::string> args = {CONSOLEPEER_BIN, "-events", eventPath_};
  args.insert(args.end(), flags.begin(), flags.end());
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = spawn(args, environ, in[0], out[1], -1);
  // With the test's copy of the write end closed, a peer that dies early gives end of file below
  // instead of a 20 s poll timeout.
  close(in[0]);
  close(out[1]);
  stdin_ = in[1];
  std::string line;
  char c;
  pollfd p{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos) {
    // The 20 s limit applies to each byte, not to the whole line. Leaving early keeps a partial
    // line, which ends up in the exception text if it does not parse.
    if (poll(&p, 1, 20000) <= 0 || read(out[0], &c, 1) != 1) break;
    line += c;
  }
  close(out[0]);
  if (std::sscanf(line.c_str(), "PORT %d HTTP %d", &control_, &http_) != 2) {
    throw std::runtime_error("console peer did not start: " + line);
  }
}

Console::~Console() {
  kill(pid_, SIGKILL);
  int st;
  waitpid(pid_, &st, 0);
  close(stdin_);
  unlink(eventPath_.c_str());
}

std::string Console::events() const { return testkit::slurp(eventPath_); }

// Each try scans the file from its start, so an event recorded before the call also counts.
bool Console::waitEvent(const std::string& prefix, std::chrono::milliseconds limit) const {
  return testkit::waitUntil(
      [&] {
        std::istringstream in(events());
        for (std::string l; std::getline(in, l);) {
          if (l.rfind(prefix, 0) == 0) return true;
        }
        return false;
      },
      limit);
}

size_t Console::countEvents(const std::string& line) const {
  std::istringstream in(events());
  size_t n = 0;
  for (std::string l; std::getline(in, l);) n += l == line;
  return n;
}

// n is a total since the peer started, not a number of new events.
bool Console::waitEvents(const std::string& line, size_t n, std::chrono::milliseconds limit) const {
  return testkit::waitUntil([&] { return countEvents(line) >= n; }, limit);
}

Forward::Forward(const std::vector<std::string>& env, const std::vector<std::string>& args, const std::string& nofile) {
  std::vector<std::string> argv = {HALVANECTL_BIN, "port-forward"};
  // prlimit sets the limits and becomes the program, under the same PID.
  if (!nofile.empty()) argv.insert(argv.begin(), {"/usr/bin/prlimit", "--nofile=" + nofile});
  argv.insert(argv.end(), args.begin(), args.end());
  // envp points into these strings, so the copy must stay unchanged until spawn returns.
  std::vector<std::string> envCopy = env;
  std::vector<char*> envp;
  for (auto& e : envCopy) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = spawn(argv, envp.data(), devnull, out[1], err[1]);
  close(devnull);
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  errFd_ = err[0];
}

Forward::~Forward() {
  // Once reaped, the PID may belong to another process, so it is signalled only while status_ is
  // still -2.
  if (status_ == -2) {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
  close(out_);
  close(errFd_);
}

// Moves whatever the process wrote into the buffers, waiting up to ms.
void Forward::drain(int ms) {
  pollfd p[2] = {{out_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(p, 2, ms) <= 0) return;
  char buf[4096];
  // A closed pipe also sets revents (POLLHUP); read then returns 0 and nothing is appended.
  if (p[0].revents) {
    ssize_t n = read(out_, buf, sizeof buf);
    if (n > 0) outText_.append(buf, size_t(n));
  }
  if (p[1].revents) {
    ssize_t n = read(errFd_, buf, sizeof buf);
    if (n > 0) err_.append(buf, size_t(n));
  }
}

bool Forward::ready(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (size_t k = outText_.find('\n'); k != std::string::npos) {
      line_ = outText_.substr(0, k);
      return true;
    }
    int st;
    // The process may print its line and exit between two drains, so the pipes are read again
    // before giving the answer.
    if (status_ == -2 && waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      drain(50);
      drain(50);
      return outText_.find('\n') != std::string::npos && (line_ = outText_.substr(0, outText_.find('\n')), true);
    }
    drain(50);
  }
  return false;
}

bool Forward::waitErr(const std::string& needle, size_t times, std::chrono::milliseconds limit) {
  auto count = [&] {
    size_t n = 0;
    // Stepping by one counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t p = err_.find(needle); p != std::string::npos; p = err_.find(needle, p + 1)) n++;
    return n;
  };
  auto end = std::chrono::steady_clock::now() + limit;
  while (count() < times) {
    if (std::chrono::steady_clock::now() > end) return false;
    int st;
    if (status_ == -2 && waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      for (int i = 0; i < 10; i++) drain(10);
      return count() >= times;
    }
    drain(50);
  }
  return true;
}

int Forward::port() const {
  // Parses the digits after the first colon: "a:5000 b" gives 5000. Before ready() has succeeded
  // line_ is empty and the result is -1.
  size_t colon = line_.find(':');
  return colon == std::string::npos ? -1 : std::atoi(line_.c_str() + colon + 1);
}

int Forward::interrupt() {
  if (status_ == -2) kill(pid_, SIGINT);
  return wait(std::chrono::seconds(20));
}

int Forward::wait(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (status_ == -2) {
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      break;
    }
    // status_ stays -2 here, so a later wait() or interrupt() can still collect the process. Death
    // by a signal also yields -1.
    if (std::chrono::steady_clock::now() > end) return -1;
    // Reading while waiting keeps the child from blocking on a full pipe and never reaching its
    // exit.
    drain(20);
  }
  // The pipes hold the rest; the writer is gone, so they end.
  for (int i = 0; i < 100; i++) {
    size_t before = outText_.size() + err_.size();
    drain(10);
    if (outText_.size() + err_.size() == before) break;
  }
  return status_;
}

int freePort(bool udp) {
  int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  // The port stays zero, which makes bind pick a free one; getsockname then reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

std::vector<int> fdsOf(pid_t pid) {
  std::vector<int> fds;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  // A process whose directory cannot be opened gives an empty list.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') fds.push_back(std::atoi(e->d_name));
    }
    closedir(d);
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

}  // namespace fwdtest
