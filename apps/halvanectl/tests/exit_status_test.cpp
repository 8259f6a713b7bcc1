// The built executable: messages on standard error and exit statuses.
#include <signal.h>

#include <gtest/gtest.h>

#include "testkit/runner.h"
#include "testkit/server.h"

namespace {

// With the default empty env the run is given no token or address, which the "no token" case
// relies on. The caller owns the sandbox and may use it for several runs.
testkit::RunResult halvanectl(testkit::Sandbox& box, std::vector<std::string> args,
                              std::vector<std::pair<std::string, std::string>> env = {}) {
  testkit::RunOptions o;
  o.args = std::move(args);
  o.env = std::move(env);
  return box.run(HALVANECTL_BIN, o);
}

TEST(Executable, ExitStatuses) {
  testkit::Sandbox box;
  // The "bogus" row shows an order: without a token, the missing token is reported before the
  // unknown command name.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errPrefix;
  } cases[] = {
      {{}, 0, ""},
      {{"--help"}, 0, ""},
      {{"version"}, 0, ""},
      {{"bogus"}, 1, "halvanectl: no token: run `halvanectl login`, or set HALVANE_TOKEN (or CONSOLE_TOKEN)\n"},
      {{"login", "-bogus"}, 2, "flag provided but not defined: -bogus\nusage: halvanectl login [-token hvt_...]"},
      {{"login", "-h"}, 0, "usage: halvanectl login [-token hvt_...] [-console URL] [-no-verify]\n"},
      {{"logout", "-x"}, 2, "flag provided but not defined: -x\nusage: halvanectl logout\n"},
      {{"config", "set", "console", "ftp://x"}, 1, "halvanectl: \"ftp://x\" needs an http:// or https:// scheme"},
  };
  for (const auto& c : cases) {
    auto r = halvanectl(box, c.args);
    EXPECT_EQ(r.exitCode, c.status) << c.args.size() << " " << r.err;
    // An empty errPrefix matches any output, so those rows check the status alone. If the output
    // is shorter than the prefix, substr returns what there is and the comparison fails without
    // throwing.
    EXPECT_EQ(r.err.substr(0, c.errPrefix.size()), c.errPrefix);
  }
  auto v = halvanectl(box, {"version"});
  EXPECT_EQ(v.out, "halvanectl dev\n");
}

TEST(Executable, PlainStyleHelpFailsAfterTheListing) {
  testkit::Sandbox box;
  auto r = halvanectl(box, {"audit", "-h"}, {{"HALVANE_TOKEN", "hvt_x"}, {"HALVANE_CONSOLE", "http://127.0.0.1:1"}});
  EXPECT_EQ(r.exitCode, 1);
  // Comparing the whole text, not a prefix, also rules out a connection error: the help request
  // ends the command before it reports anything about the Console address.
  EXPECT_EQ(r.err,
            "Usage of audit:\n"
            "  -json\n"
            "    \tprint the machine-readable array instead of the table\n"
            "  -n int\n"
            "    \tmax entries (newest first) (default 100)\n"
            "halvanectl: flag: help requested\n");
}

TEST(Executable, InterruptDuringARequestEndsWithATransportError) {
  testkit::Sandbox box;
  testkit::Server console;
  // The server holds the answer until it stops; the interrupt comes once
  // the request is there, so the program is past installing its handler.
  console.on("GET", "/healthz", testkit::text(200, "ok").after(std::chrono::minutes(10)));
  testkit::RunOptions o;
  o.args = {"status"};
  o.env = {{"HALVANE_TOKEN", "hvt_x"}, {"HALVANE_CONSOLE", console.url()}};
  // Both arguments are ignored, since the server's request log is what decides. The lambda refers
  // to console, which outlives the run.
  o.interruptWhen = [&](const std::string&, const std::string&) {
    return !console.requests("GET", "/healthz").empty();
  };
  auto r = box.run(HALVANECTL_BIN, o);
  // Status 1 together with a message means the program handled the signal and ended by itself; an
  // unhandled SIGINT would have killed it before it could print.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.err, "halvanectl: console at " + console.url() + ": context canceled\n");
}

}  // namespace
