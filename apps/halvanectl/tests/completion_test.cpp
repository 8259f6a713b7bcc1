// Completion scripts in real shells against the Console emulator, the
// hidden name lister they call, and the manual page.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "apiclient/signals.h"
#include "apiclient/uptime.h"
#include "cli/complete.h"
#include "cli/docs.h"
#include "devconsole/server.h"
#include "testkit/runner.h"

namespace {

// A final newline adds no element, but an empty line is kept as "": "loaded\n\n" gives {"loaded",
// ""}. expectAnswers matches answers with cases by counting lines, so a case without candidates
// must still take its place.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Makes lists comparable whatever their order and repeats. The sort has to come first, because
// std::unique drops only equal neighbours: {"b", "a", "b"} gives "a b", and an empty list gives
// "".
std::string sortedWords(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The first column of a table, header left out.
std::vector<std::string> firstColumn(const std::string& table) {
  std::vector<std::string> out;
  auto ls = lines(table);
  // Starting at 1 skips the header, and a table without rows gives an empty list. A row without a
  // space is taken whole, since find then returns npos.
  for (size_t i = 1; i < ls.size(); ++i) out.push_back(ls[i].substr(0, ls[i].find(' ')));
  return out;
}

bool have(const char* program) { return ::access(program, X_OK) == 0; }

TEST(CompletionTable, SlotsNameFlagsAndCompletersThatExist) {
  // Everything the scripts embed must be safe inside quotes of every shell.
  std::regex safe("[A-Za-z0-9_./|*-]+");
  for (const cli::CommandDoc& d : cli::documentedCommands()) {
    std::string name;
    for (const auto& w : d.cmd->words) name += w + " ";
    for (const auto& w : d.cmd->words) EXPECT_TRUE(std::regex_match(w, safe)) << name;
    for (const auto& f : d.flags) EXPECT_TRUE(std::regex_match(f.name, safe)) << name << f.name;
    for (const cli::Slot& s : d.cmd->complete) {
      std::string at = s.at, kind = s.kind;
      EXPECT_TRUE(std::regex_match(kind, safe)) << name << kind;
      // A slot's place is a flag written with its dash or a position among the words. The
      // documented flag names carry no dash, so one is put in front for the comparison.
      if (at.front() == '-') {
        auto f = std::find_if(d.flags.begin(), d.flags.end(), [&](const auto& f) { return "-" + f.name == at; });
        // This must be an ASSERT, as the next line dereferences f. That line holds the rule that
        // only a flag with a value can have a slot: after a bare switch there is nothing to
        // complete.
        ASSERT_NE(f, d.flags.end()) << name << "has no flag " << at;
        EXPECT_TRUE(f->takesValue) << name << at;
      } else {
        EXPECT_TRUE(at == "*" || at == "odd" || std::regex_match(at, std::regex("[1-9][0-9]*"))) << name << at;
      }
      // A kind with '|' in it is not looked up; any other has to name a completer, or the scripts
      // would ask for a list that the program cannot give.
      if (kind.find('|') == std::string::npos) {
        EXPECT_NE(cli::findCompleter(kind), nullptr) << name << kind;
      }
    }
  }
}

class CompletionTest : public ::testing::Test {
protected:
  void SetUp() override {
    devconsole::Options opts;
    // run() and expectAnswers() send this same token, so the three have to change together.
    opts.token = "hvt_comp";
    console_ = std::make_unique<devconsole::Server>(opts);
    console_->start();
    std::string bin = HALVANECTL_BIN;
    // The directory goes first on PATH, so that plain halvanectl in a shell is the program under
    // test. "/b/bin/halvanectl" gives "/b/bin".
    binDir_ = bin.substr(0, bin.rfind('/'));
  }

  testkit::RunResult run(const std::string& exe, std::vector<std::string> args, std::string console = "",
                         std::string token = "hvt_comp") {
    // An empty console means the emulator, while an empty token is passed on as it is; the case
    // without a token depends on that difference.
    testkit::RunOptions o;
    o.args = std::move(args);
    o.env = {{"HALVANE_CONSOLE", console.empty() ? console_->baseURL() : console},
             {"HALVANE_TOKEN", token},
             {"PATH", binDir_ + ":/usr/bin:/bin"}};
    return box_.run(exe, o);
  }

  // The monitors' names, from the listing's machine-readable form.
  std::vector<std::string> monitorNames() {
    std::vector<apiclient::UptimeMonitor> ms;
    jsonio::unmarshal(run(HALVANECTL_BIN, {"uptime", "list", "-json"}).out, ms);
    std::vector<std::string> out;
    for (const auto& m : ms) out.push_back(m.Name);
    return out;
  }

  std::string script(const std::string& shell) {
    auto r = run(HALVANECTL_BIN, {"completion", shell});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string path = box_.root() + "/completion." + shell;
    // The temporary stream is closed at the end of this statement, so the whole script is on disk
    // before a shell is given the path.
    std::ofstream(path) << r.out;
    return path;
  }

  // The cases every shell answers, one line each: what the word under the
  // cursor completes to at the end of the line, sorted.
  struct Case {
    std::string line, want;
  };
  // The expected names are read through the ordinary listings, not written down here, so the
  // emulator's data can change freely. The checks for empty lists matter: with no daemons, both
  // sides of a host case would be empty and it would prove nothing.
  std::vector<Case> cases() {
    std::string hosts = sortedWords(firstColumn(run(HALVANECTL_BIN, {"daemons"}).out));
    std::string apps = sortedWords(firstColumn(run(HALVANECTL_BIN, {"apps"}).out));
    EXPECT_NE(hosts, "");
    EXPECT_NE(apps, "");
    std::string monitors = sortedWords(monitorNames());
    EXPECT_NE(monitors, "");
    std::vector<std::string> gwWeb = {"on", "off"};
    for (const auto& h : firstColumn(run(HALVANECTL_BIN, {"daemons"}).out)) gwWeb.push_back(h);
    return {
        {"halvanectl gatew", "gateway"},
        {"halvanectl gateway ", "add default-site list proxy rm web"},
        {"halvanectl gateway web ", sortedWords(gwWeb)},
        {"halvanectl proxy-port add -", "-daemon -listen -proto -target"},
        {"halvanectl proxy-port add -proto ", "tcp udp"},
        {"halvanectl proxy-port add -listen 127.0.0.1:15432 -target ", apps},
        {"halvanectl daemon rm ", hosts},
        {"halvanectl viewer rm ", apps},
        {"halvanectl update auto alice/web1 ", "off on"},
        {"halvanectl completion ", "bash fish zsh"},
        {"halvanectl audit -n 5 -", "-json -n"},
        {"halvanectl daemons -", "-json"},
        {"halvanectl uptime pause ", monitors},
        {"halvanectl uptime rm ", monitors},
        // Every target of a port-forward, the ports between them left alone.
        {"halvanectl port-forward ", apps},
        {"halvanectl port-forward -udp alice/box/web ", ""},
        {"halvanectl port-forward -reconnect alice/box/web 8080 alice/box/dns 53/udp ", apps},
    };
  }

  // Runs program in shell with the script's path as its first argument and
  // the case lines on standard input; one answer line per case.
  void expectAnswers(const std::string& shell, const std::string& program) {
    auto cs = cases();
    std::string input;
    for (const auto& c : cs) input += c.line + "\n";
    testkit::RunOptions o;
    // After -c and the program, bash and zsh take the next word as $0 and the path as $1, while
    // fish puts both in $argv, which is why its program reads the last element. "/bin/bash" is cut
    // to "bash" for the completion command.
    o.args = {"-c", program, shell, script(shell.substr(shell.rfind('/') + 1))};
    o.env = {{"HALVANE_CONSOLE", console_->baseURL()}, {"HALVANE_TOKEN", "hvt_comp"}, {"PATH", binDir_ + ":/usr/bin:/bin"}};
    o.stdinText = input;
    // Every case that names Console objects runs the program; on a loaded
    // machine a slow shell needs well over the runner's usual deadline.
    o.timeout = std::chrono::minutes(3);
    auto r = box_.run(shell, o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto got = lines(r.out);
    // One line more than the cases, for "loaded": 17 cases need 18 lines. It must be an ASSERT,
    // since the loop below reads got[i + 1].
    ASSERT_EQ(got.size(), cs.size() + 1) << r.out << r.err;
    EXPECT_EQ(got[0], "loaded") << r.out;
    for (size_t i = 0; i < cs.size(); ++i) EXPECT_EQ(got[i + 1], cs[i].want) << shell << ": " << cs[i].line;
  }

  testkit::Sandbox box_;
  std::unique_ptr<devconsole::Server> console_;
  std::string binDir_;
};

TEST_F(CompletionTest, CompleteListsNamesFromTheConsole) {
  auto hosts = run(HALVANECTL_BIN, {"__complete", "hosts"});
  EXPECT_EQ(hosts.exitCode, 0);
  EXPECT_EQ(hosts.err, "");
  EXPECT_EQ(sortedWords(lines(hosts.out)), sortedWords(firstColumn(run(HALVANECTL_BIN, {"daemons"}).out)));
  auto apps = run(HALVANECTL_BIN, {"__complete", "apps"});
  EXPECT_EQ(sortedWords(lines(apps.out)), sortedWords(firstColumn(run(HALVANECTL_BIN, {"apps"}).out)));
  auto monitors = run(HALVANECTL_BIN, {"__complete", "monitors"});
  EXPECT_EQ(monitors.err, "");
  EXPECT_EQ(sortedWords(lines(monitors.out)), sortedWords(monitorNames()));
  apiclient::SignalPage page;
  jsonio::unmarshal(run(HALVANECTL_BIN, {"signals", "list", "-state", "all", "-json"}).out, page);
  std::vector<std::string> keys;
  for (const auto& sig : page.Signals) keys.push_back(sig.Key);
  ASSERT_FALSE(keys.empty());
  auto signalKeys = run(HALVANECTL_BIN, {"__complete", "signals"});
  EXPECT_EQ(signalKeys.err, "");
  EXPECT_EQ(sortedWords(lines(signalKeys.out)), sortedWords(keys));
}

// A Console that accepts connections and never answers: the lister gives
// up at its own deadline, well inside the runner's.
TEST_F(CompletionTest, CompleteStaysSilentWhenTheConsoleFails) {
  // The address has port 0, so the system picks a free port and getsockname reads it back. Nothing
  // calls accept: the kernel completes the connection from the listen queue, and the client then
  // waits for an answer that does not come.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string silent = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  struct Case {
    std::vector<std::string> args;
    std::string console, token;
  };
  // In order: a silent Console, a wrong token, no token, an unknown kind and no kind. Each must
  // end with status 0 and nothing on either stream, because a shell runs the lister while the user
  // is typing and a message would land on the command line.
  for (const Case& c : std::vector<Case>{{{"__complete", "hosts"}, silent, "hvt_comp"},
                                         {{"__complete", "apps"}, "", "hvt_wrong"},
                                         {{"__complete", "hosts"}, "", ""},
                                         {{"__complete", "nothing-of-that-kind"}, "", "hvt_comp"},
                                         {{"__complete"}, "", "hvt_comp"}}) {
    auto r = run(HALVANECTL_BIN, c.args, c.console, c.token);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << c.console << c.token;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  ::close(fd);
}

TEST_F(CompletionTest, CompletionNamesTheShells) {
  auto r = run(HALVANECTL_BIN, {"completion", "tcsh"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "halvanectl: usage: halvanectl completion bash|zsh|fish\n");
  r = run(HALVANECTL_BIN, {"completion", "-h"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("source <(halvanectl completion bash)"), std::string::npos) << r.err;
  // The usage text stays as it was: the new commands are not rows of it.
  EXPECT_EQ(run(HALVANECTL_BIN, {"help"}).out.find("completion"), std::string::npos);
}

TEST_F(CompletionTest, Bash) {
  // COMP_WORDS is not set, so the function has to work from COMP_LINE and COMP_POINT. With an
  // empty COMPREPLY printf still prints a newline, which keeps one line per case.
  expectAnswers("/bin/bash", R"(
source "$1"
[[ $(complete -p halvanectl) == "complete -F _halvanectl halvanectl" ]] && echo loaded
while IFS= read -r line; do
  COMP_LINE=$line COMP_POINT=${#line}
  _halvanectl 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort -u | paste -sd' '
done
)");
}

TEST_F(CompletionTest, Zsh) {
  if (!have("/usr/bin/zsh")) GTEST_SKIP() << "zsh is not installed";
  // The script loads through the completion system of a real zsh; the
  // cases then call its function with compadd standing in for the widget.
  testkit::RunOptions o;
  // -f keeps startup files out; compinit -D writes no dump file, and -u does not stop to ask about
  // directory permissions.
  o.args = {"-fc", "autoload -Uz compinit && compinit -D -u && source \"$1\" && print -r -- ${_comps[halvanectl]}", "zsh",
            script("zsh")};
  auto r = box_.run("/usr/bin/zsh", o);
  EXPECT_EQ(r.out, "_halvanectl\n") << r.err;
  expectAnswers("/usr/bin/zsh", R"(
compdef() { :; }
compadd() {
  shift ${@[(i)--]}
  local w
  for w in "$@"; do [[ $w == ${words[CURRENT]}* ]] && print -r -- $w; done
}
source "$1" && echo loaded
while IFS= read -r line; do
  words=(${(z)line})
  [[ $line == *' ' ]] && words+=('')
  CURRENT=${#words}
  _halvanectl 2>/dev/null | sort -u | paste -sd' '
done
)");
}

TEST_F(CompletionTest, Fish) {
  if (!have("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed";
  // Fish can put a description after a tab, which is stripped. The closing true gives the program
  // status 0 whatever the loop ended with.
  expectAnswers("/usr/bin/fish", R"(
source $argv[-1]; and echo loaded
while read -l line
  # Quoted, an empty answer is still its line.
  set -l cands (complete -C "$line" | string replace -r '\t.*' '' | sort -u)
  echo "$cands"
end
true
)");
}

TEST(ManPage, RendersEveryCommandAndFlag) {
  std::string page = cli::manPage();
  for (const cli::CommandDoc& d : cli::documentedCommands()) {
    std::string words;
    for (const auto& w : d.cmd->words) words += (words.empty() ? "" : " ") + w;
    // Roff writes a literal dash as "\-", so "proxy-port add" is looked for as "proxy\-port add".
    std::string roffWords = std::regex_replace(words, std::regex("-"), "\\-");
    EXPECT_NE(page.find(".SS \"" + roffWords + "\""), std::string::npos) << words;
    for (const auto& f : d.flags) {
      EXPECT_NE(page.find("\\fB\\-" + std::regex_replace(f.name, std::regex("-"), "\\-") + "\\fR"), std::string::npos)
          << words << " -" << f.name;
    }
  }
  EXPECT_EQ(page.find("__complete"), std::string::npos);
  if (!have("/usr/bin/man")) GTEST_SKIP() << "man is not installed";
  testkit::Sandbox box;
  std::string path = box.root() + "/halvanectl.1";
  std::ofstream(path) << page;
  testkit::RunOptions o;
  // --warnings sends formatter complaints to standard error, so the empty err below also covers
  // the markup. The wide MANWIDTH gives the phrases looked for room to stay on one line.
  o.args = {"--warnings", "-l", path};
  o.env = {{"MANPAGER", "cat"}, {"MANWIDTH", "100"}, {"LC_ALL", "C.UTF-8"}};
  auto r = box.run("/usr/bin/man", o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* want : {"halvanectl - manage Halvane from the Console", "proxy-port add", "-daemon string",
                           "max entries (newest first) (default 100)", "HALVANE_NO_UPDATE_CHECK"}) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }
}

}  // namespace
