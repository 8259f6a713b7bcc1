#include <fstream>

#include "cli/output.h"
#include "cli/usage.h"
#include "cli_fixture.h"

namespace {

TEST_F(CliTest, HelpFormsPrintTheSameUsage) {
  for (auto args : std::vector<std::vector<std::string>>{{}, {"help"}, {"-h"}, {"--help"}}) {
    auto r = run(args);
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.out, cli::usageText());
  }
  const std::string& u = cli::usageText();
  EXPECT_EQ(u.rfind("halvanectl: manage Halvane from the Console\n\nusage: halvanectl <command> [flags]\n\ncommands:\n", 0), 0u);
  EXPECT_NE(u.find("\n  audit                     control-plane audit log (-n 100)\n"), std::string::npos);
  EXPECT_NE(u.find("\nenvironment:\n  HALVANE_CONSOLE "), std::string::npos);
  // Every description starts in column 28; continuation lines are indented 28.
  std::istringstream lines(u.substr(u.find("commands:\n") + 10));
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    ASSERT_GT(line.size(), 28u) << line;
    EXPECT_NE(line[28], ' ') << line;
    EXPECT_EQ(line[27], ' ') << line;
  }
}

TEST_F(CliTest, VersionPrintsTheStampedVersion) {
  auto r = run({"version"});
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.out, "halvanectl dev\n");
}

TEST_F(CliTest, MissingTokenIsReportedBeforeTheUnknownCommand) {
  auto r = run({"bogus"});
  EXPECT_EQ(r.err.message(), "no token: run `halvanectl login`, or set HALVANE_TOKEN (or CONSOLE_TOKEN)");
  ::setenv("HALVANE_TOKEN", "hvt_x", 1);
  r = run({"bogus"});
  EXPECT_EQ(r.err.message(), "unknown command \"bogus\" (see halvanectl help)");
  EXPECT_EQ(errs::exitCode(r.err), std::nullopt);
}

TEST_F(CliTest, SubcommandMessages) {
  ::setenv("HALVANE_TOKEN", "hvt_x", 1);
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"gateway"}, "gateway needs a subcommand: add | rm | list"},
      {{"gateway", "bogus"}, "unknown gateway subcommand \"bogus\""},
      {{"user"}, "user needs a subcommand: add | list | email | rm"},
      {{"user", "x y"}, "unknown user subcommand \"x y\""},
      {{"share"}, "share needs a subcommand: add | rm | list"},
      {{"viewer", "ls"}, "unknown viewer subcommand \"ls\""},
      {{"export"}, "export needs a subcommand: add | rm | list"},
      {{"takedown", "del"}, "unknown takedown subcommand \"del\""},
      {{"proxy-port"}, "proxy-port needs a subcommand: add | rm"},
      {{"files", "x"}, "unknown files subcommand \"x\""},
      {{"domain"},
       "domain needs a subcommand: add | verify | records | bind | unbind | hosts | front | bot-protection | rm | list"},
      {{"uptime"}, "uptime needs a subcommand: list | outages | create | update | rm | pause | resume"},
      {{"signals"}, "signals needs a subcommand: list | show | send | resolve | update | rm | sources | source"},
      {{"signals", "source"}, "signals source needs a subcommand: add | rm"},
      {{"signals", "source", "ls"}, "unknown signals source subcommand \"ls\""},
      {{"token"}, "usage: halvanectl token new -user <u> -daemon <d> [-ttl 1h]"},
      {{"token", "old"}, "usage: halvanectl token new -user <u> -daemon <d> [-ttl 1h]"},
      {{"daemon"}, "usage: halvanectl daemon rm <user/daemon>"},
      {{"daemon", "remove", "x"}, "usage: halvanectl daemon rm <user/daemon>"},
      {{"daemon", "rm"}, "usage: halvanectl daemon rm <user/daemon>"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.args).err.message(), c.want);
}

TEST(Output, HumanIntervalAndClip) {
  struct Case {
    int64_t s;
    const char* want;
  } cases[] = {{-5, "0s"}, {0, "0s"},     {59, "59s"}, {60, "1m"},   {61, "1m1s"},
               {3599, "59m59s"}, {3600, "1h"}, {3660, "1h1m"}, {3661, "1h1m"}, {90000, "25h"}};
  for (const auto& c : cases) EXPECT_EQ(cli::humanInterval(c.s), c.want) << c.s;
  EXPECT_EQ(cli::clip("a\nb\rc", 10), "a b c");
  EXPECT_EQ(cli::clip("abcdef", 3), "abc...");
  EXPECT_EQ(cli::clip("ab\xc3\xa9z", 3), "ab...");  // never half a character
  EXPECT_EQ(cli::clip("abc", 3), "abc");
}

TEST(Output, WriteJSONValueIndentsAndEscapes) {
  std::ostringstream os;
  std::map<std::string, std::vector<std::string>> v{{"a<b", {}}, {"k", {"x&y"}}};
  cli::writeJSONValue(os, v);
  EXPECT_EQ(os.str(), "{\n  \"a\\u003cb\": [],\n  \"k\": [\n    \"x\\u0026y\"\n  ]\n}\n");
}

}  // namespace
