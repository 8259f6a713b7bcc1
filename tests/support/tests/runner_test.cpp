/*
 * Exercises Sandbox::run and, through it, runProcess with small /bin/sh scripts whose output shows
 * what the child was given. The cases cover the environment, the three standard streams, the
 * timeout, the interrupt and a program that cannot be started.
 */
#include "testkit/runner.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

testkit::RunResult sh(const testkit::Sandbox& sb, const std::string& script, testkit::RunOptions o = {}) {
  // Goes before the caller's own arguments, which the shell then sees as $0, $1 and so on.
  o.args.insert(o.args.begin(), {"-c", script});
  return sb.run("/bin/sh", o);
}

TEST(Runner, SandboxedEnvironmentAndDirectories) {
  ::setenv("HALVANE_TOKEN", "developer-secret", 1);
  ::setenv("CONSOLE_TOKEN", "developer-secret", 1);
  ::setenv("TESTKIT_PROBE", "inherited", 1);
  std::string root;
  {
    // The inner scope ends the sandbox before the check that its directory is gone.
    testkit::Sandbox sb;
    root = sb.root();
    testkit::RunOptions o;
    // Shows that a HALVANE_ name given in env survives, as it is applied after the inherited ones
    // are stripped.
    o.env = {{"HALVANE_CONSOLE", "http://127.0.0.1:9"}};
    o.unset = {"TESTKIT_PROBE"};
    auto r = sh(sb,
                "echo \"tok=${HALVANE_TOKEN-unset} ctok=${CONSOLE_TOKEN-unset} probe=${TESTKIT_PROBE-unset}\";"
                "echo \"$HALVANE_CONSOLE\"; echo \"$HALVANE_CONFIG_DIR $HALVANE_CACHE_DIR $HOME\"; pwd",
                o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // In the script, ${NAME-unset} prints "unset" just for an absent variable, not for an empty
    // one. The last line is the default working directory.
    EXPECT_EQ(r.out, "tok=unset ctok=unset probe=unset\nhttp://127.0.0.1:9\n" + sb.configDir() + " " +
                         sb.cacheDir() + " " + sb.homeDir() + "\n" + sb.homeDir() + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(sb.configDir()));
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  ::unsetenv("HALVANE_TOKEN");
  ::unsetenv("CONSOLE_TOKEN");
  ::unsetenv("TESTKIT_PROBE");
}

TEST(Runner, StdinOutputsAndExitStatus) {
  testkit::Sandbox sb;
  testkit::RunOptions o;
  // 200000 + 5 = 200005 bytes, more than a default Linux pipe holds, so the text has to go out in
  // several writes.
  o.stdinText = std::string(200000, 'x') + "\nend\n";
  auto r = sh(sb, "wc -c; echo oops >&2; exit 3", o);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "200005\n");
  EXPECT_EQ(r.err, "oops\n");
  // Without text, standard input is empty and not a terminal.
  auto none = sh(sb, "test -t 0 && echo tty; cat; echo done");
  EXPECT_EQ(none.out, "done\n");
  // A child that never reads its input does not block the run.
  auto ignores = sh(sb, "exit 0", o);
  EXPECT_EQ(ignores.exitCode, 0);
}

TEST(Runner, TimeoutKillsOnlyTheChild) {
  testkit::Sandbox sb;
  testkit::RunOptions o;
  o.timeout = 200ms;
  auto t0 = std::chrono::steady_clock::now();
  // With exec the sleep takes over the shell's process, so the kill hits it directly and leaves no
  // sleep behind.
  auto r = sh(sb, "exec sleep 300", o);
  // A loose bound for slow machines, yet far below the 300 seconds of the sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.termSignal, SIGKILL);
  EXPECT_EQ(r.exitCode, -1);
}

TEST(Runner, InterruptComesWhenTheChildIsReady) {
  testkit::Sandbox sb;
  testkit::RunOptions o;
  o.interruptWhen = [](const std::string& out, const std::string& err) {
    // Both streams are checked because they come through separate pipes and may be read in
    // different passes.
    return out.find("ready\n") != std::string::npos && err == "set up\n";
  };
  // The handler is in place before the line that lets the interrupt come.
  auto r = sh(sb, "trap 'echo interrupted; exit 3' INT; echo set up >&2; echo ready; while :; do sleep 0.1; done", o);
  EXPECT_FALSE(r.timedOut);
  // Status 3 comes from the trap, so the signal was handled and did not end the shell.
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "ready\ninterrupted\n");
}

TEST(Runner, MissingExecutableThrows) {
  testkit::Sandbox sb;
  // The exec error travels back from the child and is thrown in the parent.
  EXPECT_THROW(sb.run(sb.root() + "/no-such-program"), std::runtime_error);
}

}  // namespace
