// How a prompter finds its terminal: each case runs in a child process
// that starts its own session, so it can have (or lack) a controlling
// terminal of the test's choosing.
#include "term/prompter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <sys/wait.h>

#include "testkit/pty.h"

namespace {

// Runs body in a child in a new session; returns its exit status (-1 when
// it did not exit normally).
int inNewSession(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);  // a question that waits would otherwise hang the test
    if (::setsid() < 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(OpenTTY, QuestionsGoToTheTerminalWhenStdinIsAFile) {
  Pty pty;
  char path[] = "/tmp/term-stdin-XXXXXX";
  int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "n\n", 2), 2);
  ASSERT_EQ(::lseek(file, 0, SEEK_SET), 0);
  ::unlink(path);

  pty.type("y\n");
  int rc = inNewSession([&] {
    // Opening the terminal makes it this session's controlling terminal.
    int ctty = ::open(pty.slaveName.c_str(), O_RDWR);
    if (ctty < 0 || ::dup2(file, 0) < 0) return 1;
    term::TTY t = term::openTTY();
    if (!t.owned || t.name != "/dev/tty" || t.fd == ctty) return 2;
    int fd = t.fd;
    term::prompter p(std::move(t), false);
    bool yes = p.yesNo("Go on?", false);
    p.Close();
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return 3;  // Close closed it
    return yes ? 0 : 4;
  });
  ::close(file);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(pty.shown(), "Go on? [y/N] ");
}

TEST(OpenTTY, NoTerminalMeansDefaultsAtOnceAndNothingWritten) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  int rc = inNewSession([&] {
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(out[1], 2) < 0) return 1;
    term::prompter p = term::newPrompter(false);
    if (p.interactive()) return 2;
    if (!p.yesNo("Go on?", true) || p.yesNo("Go on?", false)) return 3;
    if (p.line("Which Console?", "dflt") != "dflt") return 4;
    if (errs::capture([&] { p.secret("Token?"); }).message() != "no terminal to read from") return 5;
    if (!term::confirm("Replace?", true) || term::confirm("Replace?", false)) return 6;
    return 0;
  });
  ::close(out[1]);
  EXPECT_EQ(rc, 0);
  char buf[64];
  EXPECT_EQ(::read(out[0], buf, sizeof buf), 0);  // nothing on stdout or stderr
  ::close(out[0]);
}

TEST(OpenTTY, StdinServesWhenThereIsNoControllingTerminal) {
  Pty pty;
  pty.type("bob\n");
  int rc = inNewSession([&] {
    int fd = ::open(pty.slaveName.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::dup2(fd, 0) < 0) return 1;
    ::close(fd);
    term::TTY t = term::openTTY();
    if (t.fd != 0 || t.owned) return 2;
    term::prompter p(std::move(t), false);
    if (p.line("Name?", "") != "bob") return 3;
    p.Close();
    if (p.interactive()) return 4;
    if (::fcntl(0, F_GETFD) == -1) return 5;  // standard input stays open
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(pty.shown(), "Name? ");
}

}  // namespace
