// The executable as people start it: token rules, the one line it prints,
// the dump it writes, and a clean stop on SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "devconsole/account.h"

#ifndef DEVCONSOLE_EXE
#error "DEVCONSOLE_EXE must name the built executable"
#endif

namespace devconsole {
namespace {

// Runs the built executable in a forked process with its output in a pipe. The destructor kills
// and reaps a process that wait() has not collected, so a test that ends early on a failed ASSERT
// leaves none running.
struct Child {
  pid_t pid = -1;
  int out = -1;  // standard output and error together

  Child(std::vector<std::string> args, std::vector<std::string> env) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv{const_cast<char*>(DEVCONSOLE_EXE)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // The child gets exactly this environment. With an empty list it inherits nothing, so a
      // token set in the tester's own shell cannot reach it.
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(DEVCONSOLE_EXE, argv.data(), envp.data());
      // Reached only if execve fails. The forked copy must end here and not go on running the
      // tests; wait() then reports 127.
      _exit(127);
    }
    // While the parent holds the write end, read() cannot report the end of output and rest()
    // would block for ever.
    close(fds[1]);
    out = fds[0];
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }

  // Reads until a line feed (or the end of output).
  std::string line() {
    std::string s;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }
  // Returns when the write end is closed, normally at the child's exit. Call it before wait(),
  // because a child blocked on a full pipe would not exit.
  std::string rest() {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    // The process is reaped and its number may be reused, so the destructor must not signal it.
    pid = -1;
    // Death by a signal maps to 128 plus its number: an unhandled SIGTERM (15) would give 143,
    // which differs from the 0 of a clean stop.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

TEST(Executable, RefusesToStartWithoutAToken) {
  Child c({"-listen", "127.0.0.1:0"}, {});
  std::string out = c.rest();
  EXPECT_EQ(c.wait(), 1);
  EXPECT_NE(out.find("no token"), std::string::npos) << out;
}

TEST(Executable, UsageSaysItIsNotAConsole) {
  Child c({"-h"}, {});
  std::string out = c.rest();
  EXPECT_EQ(c.wait(), 0);
  EXPECT_NE(out.find("development and test tool, NOT a Console"), std::string::npos) << out;
  Child bad({"-nope"}, {});
  bad.rest();
  EXPECT_EQ(bad.wait(), 2);
}

TEST(Executable, DumpLoadsBackAsAnAccount) {
  Child c({"-dump"}, {});
  std::string out = c.rest();
  ASSERT_EQ(c.wait(), 0) << out;
  std::string path = ::testing::TempDir() + "/devconsole-dump.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before loadAccount reads it.
  std::ofstream(path) << out;
  Account a = loadAccount(path);
  EXPECT_EQ(a.Username, "alice");
  EXPECT_FALSE(a.Hosts.empty());

  Child g({"-dump", "-generate", "hosts=3,apps=7"}, {});
  std::ofstream(path) << g.rest();
  EXPECT_EQ(g.wait(), 0);
  EXPECT_EQ(loadAccount(path).Hosts.size(), 3u);
  std::remove(path.c_str());
}

TEST(Executable, ServesWithTheTokenFromTheEnvironmentAndStopsOnSIGTERM) {
  Child c({"-listen", "127.0.0.1:0"}, {"HALVANE_DEVCONSOLE_TOKEN=env-token"});
  // Port 0 lets the system pick a free port, so the printed line is the way to learn it. rest()
  // would block here, as the server keeps running.
  std::string first = c.line();
  auto at = first.find("http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << first;
  EXPECT_NE(first.find("not a Console"), std::string::npos) << first;
  int port = std::stoi(first.substr(at + 17));

  httplib::Client http("127.0.0.1", port);
  auto r = http.Get("/api/v1/info", httplib::Headers{{"Authorization", "Bearer env-token"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);

  kill(c.pid, SIGTERM);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

}  // namespace
}  // namespace devconsole
