// The built executable against the local Console emulator.
#include <gtest/gtest.h>

#include "devconsole/server.h"
#include "testkit/runner.h"

namespace {

// Google Test builds a new fixture object for each test, so every test gets its own Server object
// and sandbox. A test that changes Console data, such as removing a domain, works on its own
// instance.
class EmulatorTest : public ::testing::Test {
protected:
  void SetUp() override {
    devconsole::Options opts;
    opts.token = "hvt_e2e";
    // The server takes its options at construction, so the token has to be set first. That is why
    // it is held by pointer and built here instead of being a plain member.
    console_ = std::make_unique<devconsole::Server>(opts);
    console_->start();
  }
  // Address and token travel in the environment, so no login has to come first. The default token
  // equals the one given to the emulator in SetUp; a test passes another to be refused. TZ is
  // pinned so that printed times cannot depend on the machine's zone.
  testkit::RunResult halvanectl(std::vector<std::string> args, std::string token = "hvt_e2e") {
    testkit::RunOptions o;
    o.args = std::move(args);
    o.env = {{"HALVANE_CONSOLE", console_->baseURL()}, {"HALVANE_TOKEN", token}, {"TZ", "UTC"}};
    return box_.run(HALVANECTL_BIN, o);
  }
  testkit::Sandbox box_;
  std::unique_ptr<devconsole::Server> console_;
};

TEST_F(EmulatorTest, EveryListingRuns) {
  for (auto args : std::vector<std::vector<std::string>>{{"status"},
                                                         {"daemons"},
                                                         {"apps"},
                                                         {"proxy-ports"},
                                                         {"containers"},
                                                         {"gateway", "list"},
                                                         {"gateway", "web"},
                                                         {"gateway", "proxy"},
                                                         {"gateway", "default-site"},
                                                         {"export", "list"},
                                                         {"viewer", "list"},
                                                         {"share", "list"},
                                                         {"takedown", "list"},
                                                         {"reports"},
                                                         {"audit", "-n", "3"},
                                                         {"usage"},
                                                         {"files", "folders"},
                                                         {"view", "-once"}}) {
    auto r = halvanectl(args);
    // EXPECT, not ASSERT: one failing listing is reported with its command name and the remaining
    // ones still run.
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.out.empty()) << args[0];
  }
}

TEST_F(EmulatorTest, ListingsAgreeWithTheAccount) {
  auto status = halvanectl({"status"}).out;
  auto daemons = halvanectl({"daemons"}).out;
  // One header line plus one line per host.
  size_t hosts = std::count(daemons.begin(), daemons.end(), '\n') - 1;
  // Three lines from daemons, for example, give 2 hosts, and status must then contain "daemons:
  // 2 (". The spaces before the number and the " (" after it pin the whole number, so 2 cannot
  // match 12 or 20. With no output at all, the count would wrap to a huge size_t and the search
  // would fail.
  EXPECT_NE(status.find("daemons:     " + std::to_string(hosts) + " ("), std::string::npos) << status;
  auto audit = halvanectl({"audit", "-n", "2"}).out;
  // One header line plus the two entries asked for, so the emulator must hold at least two audit
  // entries.
  EXPECT_EQ(std::count(audit.begin(), audit.end(), '\n'), 3);
}

TEST_F(EmulatorTest, WrongTokenIsRefused) {
  auto r = halvanectl({"daemons"}, "hvt_wrong");
  EXPECT_EQ(r.exitCode, 1);
  // rfind with position 0 can match at the very start alone, which makes it a starts-with test.
  // The server's own wording after the prefix is left open.
  EXPECT_EQ(r.err.rfind("halvanectl: GET " + console_->baseURL() + "/api/v1/topology: 401 unauthorized: ", 0), 0u)
      << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(EmulatorTest, LoginVerifiesAgainstTheEmulator) {
  // This run bypasses the helper, which would set HALVANE_TOKEN; here the token has to arrive on
  // standard input and the address through -console.
  testkit::RunOptions o;
  o.args = {"login", "-console", console_->baseURL()};
  o.stdinText = "hvt_e2e\n";
  auto r = box_.run(HALVANECTL_BIN, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "stored token in " + box_.configDir() + "/token\n");
  // The same options are reused, so the token is the one input that differs from the successful
  // run.
  o.stdinText = "hvt_nope\n";
  r = box_.run(HALVANECTL_BIN, o);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("halvanectl: that token is not valid for " + console_->baseURL() + ": ", 0), 0u) << r.err;
}

// A client that writes its calls and closes its side at once (a script, a
// pipe) still gets every answer, and the calls are carried out.
TEST_F(EmulatorTest, TheToolServerAnswersWhatItReadBeforeItsInputEnded) {
  testkit::RunOptions o;
  o.args = {"mcp"};
  o.env = {{"HALVANE_CONSOLE", console_->baseURL()}, {"HALVANE_TOKEN", "hvt_e2e"}};
  // One JSON message per line, each ended by a newline. The middle one is a notification without
  // an id, so JSON-RPC allows no answer to it; the call with id 2 is the last thing sent before
  // the input ends.
  o.stdinText =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"domain_remove",)"
      R"("arguments":{"domain":"docs.example.org","confirm":true}}})"
      "\n";
  auto r = box_.run(HALVANECTL_BIN, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(R"({"id":2,"jsonrpc":"2.0","result":{)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Removed custom domain docs.example.org."), std::string::npos) << r.out;
  // The answer's text alone would not prove that the removal reached the Console, so the
  // emulator's request log is searched too. The whole log is scanned because the position of the
  // DELETE among the requests is not fixed here.
  bool removed = false;
  for (const auto& q : console_->requests()) {
    removed = removed || (q.method == "DELETE" && q.target == "/api/v1/domains?domain=docs.example.org&force=true");
  }
  EXPECT_TRUE(removed);
}

}  // namespace
