// What reaches the terminal: Console text made safe in cells and messages,
// a lost write of anything asked for is the command's failure, and a
// connection time that means "never" reads as one.
#include <gmock/gmock.h>

#include <streambuf>

#include "cli/output.h"
#include "cli/table.h"
#include "cli_fixture.h"
#include "testkit/runner.h"
#include "testkit/server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class OutputTest : public CliTest {
protected:
  void SetUp() override {
    CliTest::SetUp();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ::setenv("HALVANE_TOKEN", "hvt_test", 1);
    ::setenv("HALVANE_CONSOLE", console_.url().c_str(), 1);
  }
  testkit::Server console_;
};

// A host whose Console-side texts carry what a terminal would act on.
std::string hostileTopology() {
  return R"({"daemons":[{"name":"alice/vm1","version":"1.0\u001b]0;pwned\u0007","remote_addr":"203.0.113.7:1",
    "connected_at":"2026-12-15T01:00:00Z",
    "apps":[{"name":"web\u001b[2J","protocol":"http","local_host":"127.0.0.1\tx","local_port":80,
             "public_host":"a\nb\u0000c\u007f\u0085d"}],"proxy_ports":[]}],"routes":[]})";
}

TEST_F(OutputTest, ConsoleTextInCellsIsEscapedVisibly) {
  console_.on("GET", "/api/v1/topology", testkit::json(200, hostileTopology()));
  console_.on("GET", "/api/v0/reports",
              testkit::json(200, R"([{"created_at":1797300000,"host":"x.test","detail":"see \u001b[31mred\u001b[0m"}])"));
  auto r = run({"apps"});
  ASSERT_FALSE(r.err) << r.err.message();
  // One header and one row: no cell broke a line or a column.
  EXPECT_EQ(r.out,
            "DAEMON/APP            PROTO  LOCAL            PUBLIC HOST           NOTE\n"
            "alice/vm1/web\\x1b[2J  http   127.0.0.1\\tx:80  a\\nb\\x00c\\x7f\\u0085d  -\n");
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));

  r = run({"reports"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_THAT(r.out, HasSubstr("see \\x1b[31mred\\x1b[0m\n"));

  r = run({"daemons"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_THAT(r.out, HasSubstr("1.0\\x1b]0;pwned\\x07"));
}

TEST_F(OutputTest, ConsoleTextInMessagesIsEscapedVisibly) {
  console_.on("GET", "/healthz", testkit::text(200, "ok\x1b[2J\r\nsecond"));
  console_.on("GET", "/api/v1/topology", testkit::json(200, R"({"daemons":[],"routes":[]})"));
  console_.on("GET", "/api/v0/users",
              testkit::json(200, R"([{"username":"al\tice","role":"admin\n","has_password":true,"email":"a@x.test"}])"));
  console_.on("GET", "/api/v1/web/default-site", testkit::json(200, R"({"mode":"redirect","url":"https://x.test/\u001bP"})"));
  console_.on("POST", "/api/v1/tokens", testkit::json(200, R"({"token":"hvj_a\u001b[8m","daemon":"vm1\nfake"})"));

  auto r = run({"status"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "console:     ok\\x1b[2J\\r\\nsecond\n");

  r = run({"user", "list"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out, "al\\tice\tadmin\\n\tlogin\ta@x.test\n");

  r = run({"gateway", "default-site"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_THAT(r.out, HasSubstr("redirects to: https://x.test/\\x1bP\n"));

  r = run({"token", "new", "-user", "alice", "-daemon", "vm1"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out, "hvj_a\\x1b[8m\n");
  EXPECT_EQ(r.err_text, "daemon name: vm1\\nfake\n");
}

TEST(Output, EscapingLeavesCleanTextAlone) {
  // The layer every listing goes through: clean text, UTF-8 and
  // backslashes included, comes out byte for byte.
  std::ostringstream out;
  cli::Table t(out, "A\tB");
  t.row({"caf\xc3\xa9 \xe2\x86\x92 x", "C:\\path"});
  t.row({"bad\xff", "\xc2\x9b" "1m"});
  t.flush();
  EXPECT_EQ(out.str(),
            "A         B\n"
            "caf\xc3\xa9 \xe2\x86\x92 x  C:\\path\n"
            "bad\\xff   \\u009b1m\n");
  EXPECT_EQ(cli::cellText("tab\there"), "tab\\there");

  std::ostringstream msg;
  cli::writeOut(msg, "line one\n\tindented \x1b[1mbold\n");
  EXPECT_EQ(msg.str(), "line one\n\tindented \\x1b[1mbold\n");
  std::ostringstream raw;
  cli::writeRaw(raw, "\x1b[H");
  EXPECT_EQ(raw.str(), "\x1b[H");
}

// A stream that refuses everything, as a full disk does.
struct FullBuf : std::streambuf {
  int overflow(int) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(Output, AFailedWriteIsTheCommandsError) {
  FullBuf buf;
  std::ostream full(&buf);
  EXPECT_THROW(cli::writeOut(full, "x\n"), errs::Failure);
  std::ostream full2(&buf);
  EXPECT_THROW(cli::writeJSONValue(full2, std::vector<int>{1}), errs::Failure);
}

// The executable with standard output on /dev/full.
testkit::RunResult toFullDisk(const std::vector<std::string>& args, const std::string& console) {
  testkit::Sandbox box;
  std::vector<std::string> env = box.baseEnv();
  env.push_back("HALVANE_TOKEN=hvt_test");
  env.push_back("HALVANE_CONSOLE=" + console);
  std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", HALVANECTL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return testkit::runProcess("/bin/sh", argv, env, std::nullopt, std::chrono::seconds(30));
}

TEST(Executable, EveryOutputToAFullDiskFails) {
  testkit::Server console;
  console.fallback(testkit::json(200, "{}"));
  console.on("GET", "/healthz", testkit::text(200, "ok"));
  console.on("GET", "/api/v1/topology", testkit::json(200, R"({"daemons":[],"routes":[]})"));
  console.on("GET", "/api/v0/users", testkit::json(200, R"([{"username":"alice","role":"admin"}])"));
  console.on("GET", "/api/v1/web/default-site", testkit::json(200, R"({"mode":"page"})"));
  console.on("POST", "/api/v1/tokens", testkit::json(200, R"({"token":"hvj_abc","daemon":"vm1"})"));
  const std::vector<std::vector<std::string>> cases = {
      {"version"},
      {"config"},
      {"help"},
      {"status"},
      {"daemons"},
      {"user", "list"},
      {"gateway", "default-site"},
      {"token", "new", "-user", "alice", "-daemon", "vm1"},
      {"daemon", "rm", "alice/vm1"},
      {"proxy-port", "rm", "-daemon", "a/b", "-listen", ":53"},
  };
  for (const auto& args : cases) {
    auto r = toFullDisk(args, console.url());
    EXPECT_EQ(r.exitCode, 1) << ::testing::PrintToString(args) << r.err;
    // "write: ..." or "writing table: ...", with the system's reason.
    EXPECT_THAT(r.err, HasSubstr("halvanectl: writ")) << ::testing::PrintToString(args);
  }
}

TEST(Executable, ConsoleErrorTextIsEscapedOnStandardError) {
  testkit::Server console;
  console.on("DELETE", "/api/v1/daemons", testkit::text(409, "\x1b]0;owned\x07taken\x1b[2J\nhalvanectl: a line of its own"));
  testkit::Sandbox box;
  testkit::RunOptions o;
  o.args = {"daemon", "rm", "alice/vm1"};
  o.env = {{"HALVANE_TOKEN", "hvt_test"}, {"HALVANE_CONSOLE", console.url()}};
  auto r = box.run(HALVANECTL_BIN, o);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "halvanectl: DELETE " + console.url() +
                       "/api/v1/daemons?daemon=alice%2Fvm1: 409 conflict: "
                       "\\x1b]0;owned\\x07taken\\x1b[2J\\nhalvanectl: a line of its own\n");
}

TEST_F(OutputTest, TokenNewWithoutATokenInTheAnswerFails) {
  console_.on("POST", "/api/v1/tokens", testkit::json(200, R"({"daemon":"vm1"})"));
  auto r = run({"token", "new", "-user", "alice", "-daemon", "vm1"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "the Console answered without a join token");
  EXPECT_EQ(r.out, "");
}

TEST_F(OutputTest, AZeroConnectionTimeIsNever) {
  console_.on("GET", "/api/v1/topology", testkit::json(200, R"({"daemons":[
      {"name":"a/zero","remote_addr":"203.0.113.7:1","connected_at":"0001-01-01T00:00:00Z","apps":[],"proxy_ports":[]},
      {"name":"a/none","remote_addr":"203.0.113.8:1","apps":[],"proxy_ports":[]}],"routes":[]})"));
  auto r = run({"daemons"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out,
            "NAME    STATE   VERSION  REMOTE         UP  APPS  PROXY PORTS\n"
            "a/zero  online  unknown  203.0.113.7:1  -   0     0\n"
            "a/none  online  unknown  203.0.113.8:1  -   0     0\n");
}

}  // namespace
