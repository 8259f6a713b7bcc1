/*
 * Checks what the dispatcher settles from the words alone: which usage text, refusal, suggestion
 * or help a given command line gets. The CliTest tests pass words to run() and compare the
 * returned error and the two output streams. The fixture clears HALVANE_TOKEN before each test, so
 * one that wants to get past the token check sets it, and one that leaves it unset shows which
 * answers come first. Help is tested by walking the command and group tables. The last two tests
 * call the output helpers directly and need no fixture.
 */
#include <fstream>

#include "cli/output.h"
#include "cli/registry.h"
#include "flags/flagset.h"
#include "strs/strs.h"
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
  // The blank line after the last command ends the loop, so the environment section is not
  // measured. A name is indented by 2 and padded to 26, which puts the description at index 28;
  // the size check is an ASSERT because line[28] is read next.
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
  // The error carries no exit status of its own, unlike the argument errors of the domain
  // commands.
  EXPECT_EQ(errs::exitCode(r.err), std::nullopt);
}

TEST_F(CliTest, SubcommandMessages) {
  ::setenv("HALVANE_TOKEN", "hvt_x", 1);
  // Three styles of refusal: a group without a word lists subcommands, a group with an unknown
  // word quotes it, and token and daemon answer both mistakes with their usage line. The list in a
  // message need not be complete: gateway leaves out web, which the next test suggests.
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

TEST_F(CliTest, UnknownWordsSuggestTheNearestCommand) {
  ::setenv("HALVANE_TOKEN", "hvt_x", 1);
  // A suggestion is a second line added to the unchanged message. Swapped letters ("craete"), a
  // different case ("Status") and a prefix ("sig") count as near. "s" starts signals, status and
  // share alike, so it gets none.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"deamons"}, "unknown command \"deamons\" (see halvanectl help)\ndid you mean: halvanectl daemons?"},
      {{"Status"}, "unknown command \"Status\" (see halvanectl help)\ndid you mean: halvanectl status?"},
      {{"mcpp"}, "unknown command \"mcpp\" (see halvanectl help)\ndid you mean: halvanectl mcp?"},
      {{"sig"}, "unknown command \"sig\" (see halvanectl help)\ndid you mean: halvanectl signals?"},
      {{"uptime", "craete"}, "unknown uptime subcommand \"craete\"\ndid you mean: halvanectl uptime create?"},
      {{"domain", "bnid", "x"}, "unknown domain subcommand \"bnid\"\ndid you mean: halvanectl domain bind?"},
      {{"domain", "bindings2"}, "unknown domain subcommand \"bindings2\"\ndid you mean: halvanectl domain bindings?"},
      {{"signals", "source", "ad"}, "unknown signals source subcommand \"ad\"\ndid you mean: halvanectl signals source add?"},
      {{"gateway", "wbe"}, "unknown gateway subcommand \"wbe\"\ndid you mean: halvanectl gateway web?"},
      {{"token", "nwe"}, "usage: halvanectl token new -user <u> -daemon <d> [-ttl 1h]\ndid you mean: halvanectl token new?"},
      // Nothing is close: the message stays as it was.
      {{"bogus"}, "unknown command \"bogus\" (see halvanectl help)"},
      {{"x"}, "unknown command \"x\" (see halvanectl help)"},
      {{"viewer", "ls"}, "unknown viewer subcommand \"ls\""},
      {{"takedown", "del"}, "unknown takedown subcommand \"del\""},
      {{"daemon", "remove", "x"}, "usage: halvanectl daemon rm <user/daemon>"},
      {{"s"}, "unknown command \"s\" (see halvanectl help)"},  // a prefix of many
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.args).err.message(), c.want) << c.args[0];
  // Without a token an unknown word still reports the missing token.
  ::unsetenv("HALVANE_TOKEN");
  EXPECT_EQ(run({"deamons"}).err.message(), "no token: run `halvanectl login`, or set HALVANE_TOKEN (or CONSOLE_TOKEN)");
}

// Every account command and group answers -h without a token or a Console,
// wherever the word stands; a new command is covered by its table row.
TEST_F(CliTest, HelpNeedsNoToken) {
  for (const cli::Command* c : cli::commandTable()) {
    if (c->hidden || c->local) continue;
    std::string name = strs::join(c->words, " ");
    // The three extras put the request right after the words, after another argument and before
    // one; for uptime create the second makes {"uptime", "create", "x", "--help"}.
    for (auto extra : std::vector<std::vector<std::string>>{{"-h"}, {"x", "--help"}, {"-help", "x"}}) {
      std::vector<std::string> args = c->words;
      args.insert(args.end(), extra.begin(), extra.end());
      auto r = run(args);
      // Both flag styles are accepted here: no error, or one that is ErrHelp. The text may be on
      // either stream, so only both being empty is a failure.
      if (r.err) {
        EXPECT_TRUE(errs::is(r.err, flags::ErrHelp)) << name << ": " << r.err.message();
      }
      EXPECT_FALSE(r.out.empty() && r.err_text.empty()) << name;
      EXPECT_EQ((r.out + r.err_text).find("no token"), std::string::npos) << name;
    }
  }
  for (const cli::Group& g : cli::groupTable()) {
    std::vector<std::string> args = g.words;
    args.push_back("-h");
    auto r = run(args);
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.out.rfind("usage: halvanectl " + strs::join(g.words, " ") + " <command> [flags]\n", 0), 0u) << r.out;
  }
  // The styles keep their status: a plain flag set fails with its help
  // error, a tolerant one succeeds, a command without flags shows its row.
  auto plain = run({"proxy-port", "add", "-h"});
  EXPECT_TRUE(errs::is(plain.err, flags::ErrHelp));
  EXPECT_NE(plain.err_text.find("-daemon"), std::string::npos);
  auto tolerant = run({"uptime", "create", "-name", "x", "-h"});
  EXPECT_FALSE(tolerant.err);
  EXPECT_NE(tolerant.err_text.find("usage: halvanectl uptime create"), std::string::npos) << tolerant.err_text;
  auto raw = run({"daemons", "-h"});
  EXPECT_FALSE(raw.err);
  EXPECT_EQ(raw.out.rfind("usage: halvanectl daemons [-json]\n\n  daemons ", 0), 0u) << raw.out;
  EXPECT_NE(raw.out.find("\n  -json\n"), std::string::npos) << raw.out;
  // After "--" the word is an argument, not a request for help.
  EXPECT_EQ(run({"signals", "send", "--", "-h"}).err.message(),
            "no token: run `halvanectl login`, or set HALVANE_TOKEN (or CONSOLE_TOKEN)");
}

TEST_F(CliTest, HelpForCommandWords) {
  auto group = run({"help", "uptime"});
  EXPECT_FALSE(group.err) << group.err.message();
  EXPECT_EQ(group.out.rfind("usage: halvanectl uptime <command> [flags]\n\ncommands:\n  uptime list ", 0), 0u) << group.out;
  for (const char* w : {"uptime outages", "uptime create", "uptime rm", "uptime resume"}) {
    EXPECT_NE(group.out.find(std::string("\n  ") + w + " "), std::string::npos) << w;
  }
  // The text holds only the rows of the group asked about; a domain row here would mean that other
  // groups got in.
  EXPECT_EQ(group.out.find("domain"), std::string::npos);
  EXPECT_EQ(run({"help", "signals", "source"}).out.rfind("usage: halvanectl signals source <command> [flags]\n", 0), 0u);
  // A command's help is what its -h shows, on standard output, and a
  // success whatever its flag style.
  for (auto words : std::vector<std::vector<std::string>>{{"uptime", "create"}, {"proxy-port", "add"}, {"login"}}) {
    // With "help" put in front, words[1] is the first word of the command, which the failure
    // messages below print.
    words.insert(words.begin(), "help");
    auto r = run(words);
    EXPECT_FALSE(r.err) << words[1] << ": " << r.err.message();
    EXPECT_NE(r.out.find("-"), std::string::npos) << words[1];
    EXPECT_TRUE(r.err_text.empty()) << r.err_text;
  }
  // The subcommands of user share one row, so help for list shows the row that covers them all.
  auto user = run({"help", "user", "list"});
  EXPECT_EQ(user.out, "usage: halvanectl user list\n\n  user add|list|email|rm    manage the account's users (add <user> <email>,\n"
                      "                            email <user> <email>, rm <user>)\n");
  // No token is set in this test, and the unknown word is still answered with a suggestion, which
  // the same word run as a command does not get.
  EXPECT_EQ(run({"help", "deamons"}).err.message(),
            "unknown command \"deamons\" (see halvanectl help)\ndid you mean: halvanectl daemons?");
  EXPECT_EQ(run({"help", "uptime", "craete"}).err.message(),
            "unknown uptime subcommand \"craete\"\ndid you mean: halvanectl uptime create?");
}

// At most two units are shown and a zero one is left out; from an hour up the seconds go, so 3661
// gives "1h1m", the same as 3660. Hours are the largest unit: 90000 is 25 * 3600 and gives "25h".
// A negative interval counts as "0s".
TEST(Output, HumanIntervalAndClip) {
  struct Case {
    int64_t s;
    const char* want;
  } cases[] = {{-5, "0s"}, {0, "0s"},     {59, "59s"}, {60, "1m"},   {61, "1m1s"},
               {3599, "59m59s"}, {3600, "1h"}, {3660, "1h1m"}, {3661, "1h1m"}, {90000, "25h"}};
  for (const auto& c : cases) EXPECT_EQ(cli::humanInterval(c.s), c.want) << c.s;
  EXPECT_EQ(cli::clip("a\nb\rc", 10), "a b c");
  // The limit counts bytes of the text and the dots come on top, so "abcdef" with 3 gives six
  // characters. In the next line the accented letter takes bytes 3 and 4; a cut after 3 would
  // split it, so the text is cut back to "ab".
  EXPECT_EQ(cli::clip("abcdef", 3), "abc...");
  EXPECT_EQ(cli::clip("ab\xc3\xa9z", 3), "ab...");  // never half a character
  EXPECT_EQ(cli::clip("abc", 3), "abc");
}

TEST(Output, WriteJSONValueIndentsAndEscapes) {
  std::ostringstream os;
  std::map<std::string, std::vector<std::string>> v{{"a<b", {}}, {"k", {"x&y"}}};
  cli::writeJSONValue(os, v);
  // An empty list is written as [] and not null. The escapes apply to keys ("<" in "a<b") as well
  // as to values ("&" in "x&y"), and the entries follow the key order of std::map.
  EXPECT_EQ(os.str(), "{\n  \"a\\u003cb\": [],\n  \"k\": [\n    \"x\\u0026y\"\n  ]\n}\n");
}

}  // namespace
