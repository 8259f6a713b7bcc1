// The update family against a scripted Console: the fleet and per-host
// requests, and the status view with its note rules.
#include <fstream>

#include "cli_fixture.h"
#include "flags/flagset.h"
#include "testkit/server.h"

namespace {

// Drives the update commands against a scripted HTTP server and checks both ends: the requests the
// server recorded and the text or error the command gave back. SetUp points the command at the
// server through two environment variables, so a test scripts its answers first and then calls
// run. Commands that change something are checked by method, path and body, and status by the
// table it builds from two replies.
class UpdateTest : public CliTest {
protected:
  void SetUp() override {
    CliTest::SetUp();
    ::setenv("HALVANE_TOKEN", "hvt_test", 1);
    ::setenv("HALVANE_CONSOLE", console_.url().c_str(), 1);
    // A route with no script of its own gets an empty object, so the commands in Requests succeed
    // unscripted. Their printed text must therefore come from the arguments, as the reply holds
    // nothing to print.
    console_.fallback(testkit::json(200, "{}"));
  }
  testkit::Server console_;
};

// Each row is one command and the one POST it must make. Surplus words such as "extra" are
// dropped, and "-" goes out as an empty string, which clears the target or the pin.
TEST_F(UpdateTest, Requests) {
  struct Case {
    std::vector<std::string> args;
    std::string target, body, out;
  } cases[] = {
      {{"update", "set", "1.4.0", "extra"}, "/api/v0/updates/target", R"({"version":"1.4.0"})", "update target: 1.4.0\n"},
      {{"update", "set", "-"}, "/api/v0/updates/target", R"({"version":""})", "rollout stopped (no update target)\n"},
      {{"update", "on"}, "/api/v0/updates/target", R"({"auto_update_enabled":true})", "auto-update on\n"},
      {{"update", "off", "ignored"}, "/api/v0/updates/target", R"({"auto_update_enabled":false})", "auto-update off\n"},
      {{"update", "pin", "alice/vm1", "1.3.9"}, "/api/v1/daemons/update", R"({"daemon":"alice/vm1","pin":"1.3.9"})",
       "alice/vm1 pinned to 1.3.9\n"},
      {{"update", "pin", "alice/vm1", "-"}, "/api/v1/daemons/update", R"({"daemon":"alice/vm1","pin":""})",
       "alice/vm1 follows the fleet target\n"},
      {{"update", "auto", "alice/vm1", "off"}, "/api/v1/daemons/update",
       R"({"daemon":"alice/vm1","auto_update":false})", "alice/vm1 auto-update off\n"},
      {{"update", "apply", "alice/vm1"}, "/api/v1/daemons/update", R"({"daemon":"alice/vm1","apply":true})",
       "applying to alice/vm1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args);
    // Fatal on purpose: if a command failed before sending, back() would read the previous row's
    // request, or an empty list on the first row.
    ASSERT_FALSE(r.err) << r.err.message();
    auto req = console_.requests().back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(r.out, c.out);
  }
  // Reading just the last request in the loop would miss an extra one. Eight rows must leave eight
  // requests.
  EXPECT_EQ(console_.count(), std::size(cases));
}

// The fallback answers 200 to unscripted routes, so these errors have to come from the command's
// own checks. Subcommands are case-sensitive, and -h is an error here, whereas uptime help
// succeeds.
TEST_F(UpdateTest, MalformedFormsMakeNoRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"update"}, "update needs a subcommand: status | set | on | off | pin | auto | apply"},
      {{"update", "Status"}, "unknown update subcommand \"Status\"\ndid you mean: halvanectl update status?"},
      {{"update", "set"}, "usage: halvanectl update set <version|->  (\"-\" stops the rollout)"},
      {{"update", "pin", "alice/vm1"}, "usage: halvanectl update pin <user/daemon> <version|->"},
      {{"update", "auto", "alice/vm1", "maybe"}, "usage: halvanectl update auto <user/daemon> on|off"},
      {{"update", "auto", "alice/vm1"}, "usage: halvanectl update auto <user/daemon> on|off"},
      {{"update", "apply"}, "usage: halvanectl update apply <user/daemon>"},
      {{"update", "apply", "alice/vm1", "-force"}, "flag provided but not defined: -force"},
      {{"update", "apply", "alice/vm1", "-h"}, "flag: help requested"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args);
    EXPECT_EQ(r.err.message(), c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(console_.count(), 0u);
}

// a/err is pinned too, but its error wins the note. a/old lacks update_capable just like a/ro, yet
// gets no read-only note: it reports neither a version nor an update block.
TEST_F(UpdateTest, StatusShowsTheFleetAndEveryHost) {
  console_.on("GET", "/api/v0/updates",
              testkit::json(200, R"({"env":"prod","update_target":"","auto_update_enabled":true,"published":"",)"
                                 R"("hosted":["1.3.0","1.4.0"],"dist_base":"https://dl.test"})"));
  // One host per note rule, in the order the rules are tried.
  console_.on("GET", "/api/v1/topology", testkit::json(200, R"({"daemons":[
    {"name":"a/err","version":"1.3.0","update_pin":"1.3.0","auto_update":true,"update_target":"1.4.0",
     "update":{"halvaned":{"version":"1.3.0","state":"blocked","error":"disk full"}}},
    {"name":"a/pinned","version":"1.3.0","update_pin":"1.3.0","auto_update":true,
     "update":{"halvaned":{"version":"1.3.0","state":"current"}}},
    {"name":"a/ro","version":"1.3.0","auto_update":true,"update":{"halvaned":{"version":"1.3.0","state":"current"}}},
    {"name":"a/ok","version":"1.3.0","auto_update":true,"update_capable":true,
     "update":{"halvaned":{"version":"1.3.0","state":"current"}}},
    {"name":"a/old","auto_update":true},
    {"name":"a/out","version":"1.2.0","auto_update":false}]})"));
  auto r = run({"update", "status"});
  ASSERT_FALSE(r.err) << r.err.message();
  // Compared whole, so padding counts: "a/pinned" (8) plus two spaces sets the first column to 10,
  // and rows without a note still end in the padding after STATE.
  EXPECT_EQ(r.out,
            "env:          prod\n"
            "target:       (none)\n"
            "auto-update:  on\n"
            "published:    (none)\n"
            "hosted:       1.3.0 1.4.0\n"
            "\n"
            "HOST      HALVANED  TARGET  STATE    NOTE\n"
            "a/err     1.3.0     1.4.0   blocked  disk full\n"
            "a/pinned  1.3.0     (none)  current  pinned\n"
            "a/ro      1.3.0     (none)  current  cannot self-update (read-only install)\n"
            "a/ok      1.3.0     (none)  current  \n"
            "a/old     unknown   (none)  -        \n"
            "a/out     1.2.0     (none)  -        auto-update off for this host\n");
}

TEST_F(UpdateTest, StatusStopsOnTheFirstFailure) {
  console_.on("GET", "/api/v0/updates", testkit::envelope(403, "scope_denied", "no"));
  auto r = run({"update", "status"});
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.out, "");
  // The fallback would have answered a topology request without complaint, so only the server's
  // record can show that none was made.
  EXPECT_TRUE(console_.requests("GET", "/api/v1/topology").empty());
}

}  // namespace
