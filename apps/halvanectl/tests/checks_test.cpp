// Input checked before any request (empty words, numbers outside their
// domain), and answers that only look like success refused.
#include <gmock/gmock.h>

#include "cli_fixture.h"
#include "testkit/server.h"

namespace {

using ::testing::HasSubstr;

// Checks the two ends of a command: bad input has to fail before a request leaves, and a 200
// answer has to be refused when it is HTML or lacks the fields to be printed. refusedLocally
// serves the first group by comparing the request count around a run. The second group replaces
// the server's fallback answer, so in those tests the setting that is current when a command runs
// decides the result.
class CheckTest : public CliTest {
protected:
  void SetUp() override {
    CliTest::SetUp();
    ::setenv("HALVANE_TOKEN", "hvt_test", 1);
    ::setenv("HALVANE_CONSOLE", console_.url().c_str(), 1);
    // Success by default, so a local check that is missing shows up as a command that worked.
    console_.fallback(testkit::json(200, "{}"));
  }
  // Fails locally with exactly this message, before any request.
  void refusedLocally(const std::vector<std::string>& args, const std::string& msg) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // Several calls share one log within a test, so the count is compared with its value just
    // before the run.
    size_t before = console_.count();
    auto r = run(args);
    // Ends this helper on failure, since the message below needs an error to read; the calling
    // test goes on to its next line.
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), msg);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(console_.count(), before);
  }
  testkit::Server console_;
};

// An empty word typically comes from an unset shell variable in quotes. It has to get the same
// usage line as a word left out, wherever it stands among the flags.
TEST_F(CheckTest, AnEmptyWordIsAMissingOne) {
  refusedLocally({"daemon", "rm", ""}, "usage: halvanectl daemon rm <user/daemon>");
  refusedLocally({"takedown", "add", ""}, "usage: halvanectl takedown add <host> [-reason ...]");
  refusedLocally({"takedown", "add", "", "-reason", "spam"}, "usage: halvanectl takedown add <host> [-reason ...]");
  refusedLocally({"takedown", "add", "-reason", "spam", ""}, "usage: halvanectl takedown add <host> [-reason ...]");
  refusedLocally({"takedown", "rm", ""}, "usage: halvanectl takedown rm <host>");
  refusedLocally({"update", "pin", "", "1.0"}, "usage: halvanectl update pin <user/daemon> <version|->");
  refusedLocally({"update", "pin", "a/b", ""}, "usage: halvanectl update pin <user/daemon> <version|->");
  refusedLocally({"update", "apply", ""}, "usage: halvanectl update apply <user/daemon>");
  refusedLocally({"user", "add", "", "a@b.c"}, "usage: halvanectl user add <username> <email>");
  refusedLocally({"user", "email", "alice", ""}, "usage: halvanectl user email <username> <email>");
  refusedLocally({"user", "rm", ""}, "usage: halvanectl user rm <username>");
  refusedLocally({"viewer", "add", "-user", "bob", ""}, "usage: halvanectl viewer add <user/daemon/app> -user <username>");
  refusedLocally({"share", "rm", "", "-with", "bob"}, "usage: halvanectl share rm <user/daemon/app> -with <username>");
  refusedLocally({"gateway", "web", "on", ""}, "usage: gateway web on <user/daemon>");
  refusedLocally({"gateway", "proxy", "off", ""}, "usage: gateway proxy off <user/daemon>");

  // A word that is there still counts, and trailing words stay ignored.
  auto r = run({"user", "rm", "alice", ""});
  ASSERT_FALSE(r.err) << r.err.message();
  // The trailing empty word is dropped, and alice alone reaches the query.
  EXPECT_EQ(console_.requests().back().target, "/api/v0/users?username=alice");
}

// A value that starts with a dash, such as -16, is still taken as the value of -port, so the range
// check reports it and not the flag parser.
TEST_F(CheckTest, PortsAndDurationsOutsideTheirDomain) {
  refusedLocally({"gateway", "add", "-daemon", "a/gw", "-port", "-16", "-target", "a/b/c"},
                 "-port must be a port from 1 to 65535, got -16");
  // The largest signed 64-bit number parses and is printed back unchanged, so the range is checked
  // at full width. Cut to 16 bits first, 65536 would turn into 0.
  refusedLocally({"gateway", "add", "-daemon", "a/gw", "-port", "9223372036854775807", "-target", "a/b/c"},
                 "-port must be a port from 1 to 65535, got 9223372036854775807");
  refusedLocally({"gateway", "add", "-daemon", "a/gw", "-port", "65536", "-target", "a/b/c"},
                 "-port must be a port from 1 to 65535, got 65536");
  refusedLocally({"gateway", "rm", "-daemon", "a/gw", "-port", "-1"}, "-port must be a port from 1 to 65535, got -1");
  refusedLocally({"export", "add", "-daemon", "a/b", "-container", "web", "-port", "70000"},
                 "-port must be a port from 1 to 65535, got 70000");
  // The refused duration is printed in its full form, so -1h comes back as -1h0m0s.
  refusedLocally({"token", "new", "-user", "alice", "-daemon", "vm1", "-ttl", "-1h"},
                 "-ttl must be a positive duration (such as 1h or 90s), got -1h0m0s");

  // The edges of the domain go through.
  for (const char* port : {"1", "65535"}) {
    auto r = run({"gateway", "add", "-daemon", "a/gw", "-port", port, "-target", "a/b/c"});
    EXPECT_FALSE(r.err) << r.err.message();
  }
}

TEST_F(CheckTest, AnHTMLPageIsNeverTheConsolesAnswer) {
  // A sign-in page or captive portal answering a write that expects no
  // record: before, each of these printed its confirmation.
  console_.fallback(testkit::html(200, "\n  <!DOCTYPE html><html><body>Sign in</body></html>"));
  // The path includes the query string because the error message quotes the whole request URL.
  struct Case {
    std::vector<std::string> args;
    std::string method, path;
  } cases[] = {
      {{"proxy-port", "add", "-daemon", "a/b", "-listen", ":5432", "-target", "a/c/pg"}, "POST", "/api/v1/proxy-ports"},
      {{"daemon", "rm", "alice/vm1"}, "DELETE", "/api/v1/daemons?daemon=alice%2Fvm1"},
      {{"user", "rm", "bob"}, "DELETE", "/api/v0/users?username=bob"},
      {{"takedown", "rm", "x.test"}, "DELETE", "/api/v0/takedowns?host=x.test"},
  };
  // Each command gets HTTP 200, so the body alone has to make it fail, and no confirmation may be
  // printed.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.out, "");
    // Tests for the prefix, as a match is allowed at position 0 only. The wording depends on it:
    // /api/v1/ paths blame an endpoint the Console lacks, the others blame something else that
    // answered.
    bool v1 = c.path.rfind("/api/v1/", 0) == 0;
    EXPECT_EQ(r.err.message(),
              c.method + " " + console_.url() + c.path + ": HTTP 200 with an HTML body where JSON was expected: " +
                  (v1 ? "this Console does not implement this endpoint"
                      : "something other than the API answered (a proxy, a login page, or the web UI)"));
  }
  // An empty or JSON answer to the same writes is still success.
  console_.fallback(testkit::text(200, ""));
  EXPECT_FALSE(run({"daemon", "rm", "alice/vm1"}).err);
}

// null or {} in answer to a change says nothing of what was done: the
// fields a command prints would be blank ("added:  (front: )"), so such an
// answer is malformed (exit 1), not a success, with or without -json.
TEST_F(CheckTest, AnAnswerWithoutWhatIsPrintedIsMalformed) {
  // Parentheses matter here: they give 32 letters, while braces would build a string of two
  // characters.
  const std::string id(32, 'a');
  // The uptime rows name a monitor by name, m, or by number, 4. This route keeps its list valid
  // while the fallback below answers the change itself with nothing useful.
  console_.on("GET", "/api/v1/uptime/monitors", testkit::json(200, R"([{"id":4,"name":"m","target":"https://m.test"}])"));
  struct Case {
    std::vector<std::string> args;
    std::string missing;
  } cases[] = {
      {{"domain", "add", "x.example.com"}, "\"domain\" and \"front\""},
      {{"domain", "verify", "x.example.com"}, "\"domain.domain\""},
      {{"domain", "verify", "x.example.com", "-json"}, "\"domain.domain\""},
      {{"domain", "bind", "api.example.com", "-target", "alice/vm1/web"}, "\"binding.host\" and \"binding.target\""},
      {{"domain", "bot-protection", "api.example.com", "off"}, "\"binding.host\""},
      {{"domain", "front", "x.example.com", "-front", "edge", "-json"}, "\"domain\" and \"front\""},
      {{"signals", "send", "disk-full"}, "\"signal.key\""},
      {{"signals", "resolve", id}, "\"signal.key\""},
      {{"signals", "update", id, "-ttl", "600"}, "\"key\""},
      {{"signals", "source", "add", "w4"}, "\"report_url\""},
      {{"files", "enable", "h1"}, "\"handle\", \"target\" and \"mode\""},
      {{"uptime", "create", "-name", "m", "-target", "https://m.test"}, "\"id\", \"name\" and \"target\""},
      {{"uptime", "update", "m", "-interval", "120"}, "\"id\", \"name\" and \"target\""},
      {{"uptime", "pause", "m"}, "\"id\" and \"name\""},
      {{"uptime", "resume", "4"}, "\"id\" and \"name\""},
      {{"gateway", "default-site", "set", "-mode", "page"}, "\"mode\""},
  };
  // Both bodies are valid JSON, so parsing succeeds and the check on required fields has to catch
  // them.
  for (const char* body : {"null", "{}"}) {
    console_.fallback(testkit::json(200, body));
    for (const auto& c : cases) {
      // The inner parentheses make a std::string first; without them the two leading operands
      // would be plain pointers, which can't be added.
      SCOPED_TRACE(body + (" " + ::testing::PrintToString(c.args)));
      auto r = run(c.args);
      EXPECT_EQ(r.err.message(), "the Console answered without " + c.missing + " (a malformed answer)");
      // No exit code is attached to the error, so main falls back to status 1.
      EXPECT_EQ(errs::exitCode(r.err), std::nullopt);
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
