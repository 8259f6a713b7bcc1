// A Console address with a user name and password is refused on every way
// in, and the password is never printed.
#include <gmock/gmock.h>

#include "cli/settings.h"
#include "cli_fixture.h"
#include "testkit/runner.h"
#include "testkit/server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSecret = "s3cret";

class ConsoleURLTest : public CliTest {
protected:
  void SetUp() override {
    CliTest::SetUp();
    console_.fallback(testkit::json(200, R"({"daemons":[],"routes":[]})"));
    // The scripted Console, reached with a password in its address.
    withSecret_ = "http://alice:" + std::string(kSecret) + "@127.0.0.1:" + std::to_string(console_.port());
  }
  testkit::Server console_;
  std::string withSecret_;
};

TEST_F(ConsoleURLTest, RefusedFromEverySource) {
  ::setenv("HALVANE_TOKEN", "hvt_test", 1);
  std::string redacted = "http://xxxxx@127.0.0.1:" + std::to_string(console_.port());

  ::setenv("HALVANE_CONSOLE", withSecret_.c_str(), 1);
  auto r = run({"status"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "the Console URL from env HALVANE_CONSOLE (" + redacted +
                                 ") must not carry a user name or password: keep the token in `login`, not in the URL");
  ::unsetenv("HALVANE_CONSOLE");

  writeFile(dir_ + "/config.json", R"({"console":")" + withSecret_ + R"("})");
  r = run({"daemons"});
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err.message(), HasSubstr("the Console URL from config (" + redacted + ")"));
  EXPECT_THAT(r.err.message(), Not(HasSubstr(kSecret)));

  r = run({"config"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_THAT(r.out, HasSubstr("console      " + redacted + " (config)\n"
                               "             (refused: a Console URL must not carry a user name or password)\n"));
  EXPECT_THAT(r.out, Not(HasSubstr(kSecret)));

  r = run({"login", "-console", withSecret_, "-token", "hvt_x"});
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err.message(), HasSubstr("the Console URL from flag (" + redacted + ")"));
  EXPECT_THAT(r.err.message(), Not(HasSubstr(kSecret)));
  r = run({"login", "-token", "hvt_x", "-no-verify"});
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err.message(), Not(HasSubstr(kSecret)));

  EXPECT_EQ(console_.count(), 0u);
  EXPECT_EQ(cli::resolveConsole(withSecret_).addr, redacted);
}

TEST_F(ConsoleURLTest, TheToolServerSaysSoWithoutThePassword) {
  testkit::Sandbox box;
  testkit::RunOptions o;
  o.env = {{"HALVANE_TOKEN", "hvt_test"}, {"HALVANE_CONSOLE", withSecret_}};
  // The flag listing shows the default, blanked out.
  o.args = {"mcp", "-h"};
  auto help = box.run(HALVANECTL_BIN, o);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.err, HasSubstr("http://xxxxx@127.0.0.1"));
  EXPECT_THAT(help.err, Not(HasSubstr(kSecret)));

  // It still starts (a server that dies before the handshake tells the
  // user nothing) and says why every call will fail; the calls themselves
  // are refused by the client.
  o.args = {"mcp", "-console", withSecret_};
  o.stdinText = "";
  auto r = box.run(HALVANECTL_BIN, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("the Console URL from flag (http://xxxxx@127.0.0.1"));
  EXPECT_THAT(r.err, HasSubstr("every tool call will fail until it is fixed"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr(kSecret)));
  EXPECT_EQ(console_.count(), 0u);
}

}  // namespace
