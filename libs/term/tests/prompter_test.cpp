/*
 * Drives a prompter over a pseudo-terminal: the test types input on one side, then compares both
 * the returned answer and the exact text shown. Most input is typed before the question is asked,
 * which works because it waits in the terminal until read. Tests that must act while secret is
 * waiting run it on another thread or in a child process, and wait for the question to appear
 * first. Echo is checked after success, end of input, cancellation and a fatal signal.
 */
#include "term/prompter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>

#include "testkit/pty.h"

namespace {

// The descriptor is passed as not owned, so closing the prompter leaves the pty's side open.
term::prompter over(const Pty& pty, bool assumeYes = false, ctx::Context c = ctx::background()) {
  return term::prompter(term::TTY{pty.slave, false, "pty"}, assumeYes, std::move(c));
}

TEST(Prompter, LineShowsTheDefaultAndTrimsTheAnswer) {
  Pty pty;
  auto p = over(pty);
  // Three answers in one go: one with blanks around it, an empty one, and one of only a tab and a
  // space, which trims to empty.
  pty.type("  my.console.example  \n\n\t \n");
  EXPECT_EQ(p.line("Which Console?", "https://console.example"), "my.console.example");
  EXPECT_EQ(p.line("Which Console?", "https://console.example"), "https://console.example");
  EXPECT_EQ(p.line("Name?", ""), "");
  EXPECT_EQ(pty.shown(),
            "Which Console? [https://console.example] Which Console? [https://console.example] Name? ");
}

TEST(Prompter, LineAtEndOfInput) {
  Pty pty;
  auto p = over(pty);
  // End of input on an empty line: a line feed, then the default.
  pty.type("\x04");
  EXPECT_EQ(p.line("Which Console?", "dflt"), "dflt");
  EXPECT_EQ(pty.shown(), "Which Console? [dflt] \n");
  // Text ended without a line feed is still the answer.
  pty.type(" partial\x04\x04");
  // The first \x04 hands over " partial" without a line feed, and the second, on an empty line,
  // reads as end of input. No extra line feed is written because there was text.
  EXPECT_EQ(p.line("Q?", "dflt"), "partial");
  EXPECT_EQ(pty.shown(), "Q? [dflt] ");
}

// For the typed y and n answers the default is the opposite of the wanted result, so falling back
// to it would fail the case.
TEST(Prompter, YesNoAnswers) {
  struct Case {
    const char* typed;
    bool def;
    bool want;
  } cases[] = {
      {"y\n", false, true},     {"Yes\n", false, true}, {" y \n", false, true}, {"YES\n", false, true},
      {"n\n", true, false},     {"No\n", true, false},  {"\n", true, true},     {"\n", false, false},
      {"  \t\n", true, true},
  };
  for (const auto& c : cases) {
    Pty pty;
    auto p = over(pty);
    pty.type(c.typed);
    EXPECT_EQ(p.yesNo("Go on?", c.def), c.want) << c.typed;
    EXPECT_EQ(pty.shown(), c.def ? "Go on? [Y/n] " : "Go on? [y/N] ") << c.typed;
  }
}

TEST(Prompter, YesNoAsksAgainUntilItUnderstands) {
  Pty pty;
  auto p = over(pty);
  // "ok" and "yess" show that the whole word must match, not just its start.
  pty.type("ok\nyess\nno\n");
  EXPECT_FALSE(p.yesNo("Change PATH?", true));
  EXPECT_EQ(pty.shown(),
            "Change PATH? [Y/n] please answer y or n\n"
            "Change PATH? [Y/n] please answer y or n\n"
            "Change PATH? [Y/n] ");
}

TEST(Prompter, YesNoAtEndOfInput) {
  Pty pty;
  auto p = over(pty);
  // The rejected word uses up the first round; the second meets end of input with no text and
  // takes the default.
  pty.type("maybe\n\x04");
  EXPECT_TRUE(p.yesNo("Go on?", true));
  EXPECT_EQ(pty.shown(), "Go on? [Y/n] please answer y or n\nGo on? [Y/n] \n");
}

// One reader serves all three questions. Turning echo off for the last must not discard pending
// input, which is why EchoOff uses TCSANOW.
TEST(Prompter, AnswersTypedAheadServeLaterQuestions) {
  Pty pty;
  auto p = over(pty);
  pty.type("alice\ny\nsecret-token\n");
  EXPECT_EQ(p.line("User?", ""), "alice");
  EXPECT_TRUE(p.yesNo("Sure?", false));
  EXPECT_EQ(p.secret("Token?"), "secret-token");
}

TEST(Prompter, AssumeYesSkipsOnlyYesNo) {
  Pty pty;
  auto p = over(pty, true);
  // Assume-yes returns the default, not true.
  EXPECT_FALSE(p.yesNo("Go on?", false));
  EXPECT_TRUE(p.yesNo("Go on?", true));
  EXPECT_EQ(pty.shown(), "");
  pty.type("x\ntok\n");
  EXPECT_EQ(p.line("Q?", "d"), "x");
  EXPECT_EQ(p.secret("Token?"), "tok");
  EXPECT_EQ(pty.shown(), "Q? [d] Token? \n");
}

TEST(Prompter, WithoutTerminalDefaultsAndSecretFails) {
  term::prompter p;
  EXPECT_FALSE(p.interactive());
  EXPECT_TRUE(p.yesNo("Go on?", true));
  EXPECT_FALSE(p.yesNo("Go on?", false));
  EXPECT_EQ(p.line("Q?", "d"), "d");
  EXPECT_EQ(errs::capture([&] { p.secret("Token?"); }).message(), "no terminal to read from");
}

// secret runs on its own thread so the test can type after the question is
// shown, the way a person does.
TEST(Prompter, SecretDoesNotEchoAndRestoresEcho) {
  Pty pty(true);
  auto p = over(pty);
  std::string got;
  std::thread t([&] { got = p.secret("Token?"); });
  // Echo goes off before the question is written, so once the question is seen the echo check
  // cannot run too early.
  EXPECT_EQ(pty.waitFor("Token? "), "Token? ");
  EXPECT_FALSE(pty.echoOn());
  pty.type("  hunter2 \n");
  t.join();
  EXPECT_EQ(got, "hunter2");
  EXPECT_EQ(pty.shown(), "\n");  // our line feed, no echo of the answer
  EXPECT_TRUE(pty.echoOn());
}

TEST(Prompter, SecretEndOfInputFailsAndRestoresEcho) {
  Pty pty(true);
  auto p = over(pty);
  pty.type("\x04");
  errs::Error e = errs::capture([&] { p.secret("Token?"); });
  EXPECT_TRUE(errs::is(e, term::ErrEndOfInput)) << e.message();
  EXPECT_TRUE(pty.echoOn());
}

TEST(Prompter, SecretOnANonTerminalIsAnError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    term::prompter p(term::TTY{fds[0], false, "pipe"}, false);
    // A pipe has a valid descriptor, so interactive() is true; the failure comes from EchoOff,
    // which cannot read terminal settings from it.
    EXPECT_NE(errs::capture([&] { p.secret("Token?"); }).message(), "");
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Prompter, CancelledSecretRestoresEcho) {
  Pty pty(true);
  auto c = ctx::withCancel(ctx::background());
  auto p = over(pty, false, c);
  errs::Error e;
  std::thread t([&] { e = errs::capture([&] { p.secret("Token?"); }); });
  pty.waitFor("Token? ");
  EXPECT_FALSE(pty.echoOn());
  // The cancel wakes the poll, read writes the line feed and rethrows, and unwinding then restores
  // echo.
  c.cancel();
  t.join();
  EXPECT_TRUE(errs::is(e, ctx::Canceled)) << e.message();
  EXPECT_TRUE(pty.echoOn());
  EXPECT_EQ(pty.shown(), "\n");
}

TEST(Prompter, CancelledQuestionsFailRatherThanTakeTheDefault) {
  Pty pty;
  auto c = ctx::withCancel(ctx::background());
  c.cancel();
  auto p = over(pty, false, c);
  EXPECT_TRUE(errs::is(errs::capture([&] { p.line("Q?", "d"); }), ctx::Canceled));
  EXPECT_TRUE(errs::is(errs::capture([&] { p.yesNo("Sure?", true); }), ctx::Canceled));
  // The question is still shown before the wait fails, and each is followed by the line feed from
  // read.
  EXPECT_EQ(pty.shown(), "Q? [d] \nSure? [Y/n] \n");
}

// A signal that ends the process while echo is off must not leave the
// terminal silent for the shell that follows.
TEST(Prompter, EchoComesBackWhenASignalEndsTheProcess) {
  Pty pty(true);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(10);
    auto p = over(pty);
    // Nothing is typed, so the child stays here with echo off until the signal arrives.
    p.secret("Token?");
    ::_exit(0);
  }
  EXPECT_EQ(pty.waitFor("Token? "), "Token? ");
  EXPECT_FALSE(pty.echoOn());
  ::kill(pid, SIGTERM);
  int status = 0;
  // Waiting for the child first ensures its handler has finished before echo is checked.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The handler restores the settings, then raises the signal again with its default action, so
  // the parent still sees death by SIGTERM.
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(pty.echoOn());
}

TEST(Prompter, MovedFromPrompterIsInert) {
  Pty pty;
  auto a = over(pty);
  term::prompter b = std::move(a);
  EXPECT_FALSE(a.interactive());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(b.interactive());
  pty.type("v\n");
  // The reader moved along with the terminal, so b can read as well as write.
  EXPECT_EQ(b.line("Q?", ""), "v");
}

}  // namespace
