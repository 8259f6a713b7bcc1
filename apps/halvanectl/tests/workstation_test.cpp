// setup, self-update and the daily check as a user meets them: the built
// executables in a sandboxed HOME against the Console emulator, on a
// pseudo-terminal where a person would answer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "devconsole/server.h"
#include "testkit/files.h"
#include "testkit/pty.h"
#include "testkit/runner.h"
#include "testkit/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testkit::slurp;

class Workstation : public ::testing::Test {
protected:
  void SetUp() override {
    console_.dist()->Version = "0.15.0";
    console_.start();
    bin_ = box_.root() + "/opt/bin";
    fs::create_directories(bin_);
    fs::create_directories(box_.root() + "/nobin");
  }

  // exe under the sandbox, so replacing it touches nothing else. A hard
  // link where the file system allows one: the sanitized executable is
  // hundreds of megabytes, and copies of it on every test filled the disk of
  // a loaded machine. Self-update renames a new file over the name and never
  // writes into the old one, so the build's own file stays as it was.
  std::string install(const std::string& exe, const std::string& dir) {
    fs::create_directories(dir);
    std::string to = dir + "/halvanectl";
    fs::remove(to);
    std::error_code ec;
    fs::create_hard_link(exe, to, ec);
    if (ec) fs::copy_file(exe, to);
    return to;
  }

  testkit::RunOptions opts(std::vector<std::string> args) {
    testkit::RunOptions o;
    o.args = std::move(args);
    o.newSession = true;  // no terminal unless a test gives one
    o.env = {{"PATH", box_.root() + "/nobin"}, {"SHELL", "/bin/bash"}, {"TZ", "UTC"}};
    return o;
  }

  std::vector<std::string> env(std::vector<std::pair<std::string, std::string>> extra) {
    std::vector<std::string> e = box_.baseEnv();
    for (auto& [k, v] : extra) {
      std::erase_if(e, [&](const std::string& s) { return s.rfind(k + "=", 0) == 0; });
      e.push_back(k + "=" + v);
    }
    return e;
  }

  testkit::Sandbox box_;
  devconsole::Server console_{[] {
    devconsole::Options o;
    o.token = "hvt_ws";
    return o;
  }()};
  std::string bin_;
};

// A process the test ends itself, by its PID.
struct Started {
  pid_t pid = -1;
  Started(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> av{const_cast<char*>(exe.c_str())};
    for (auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    std::vector<char*> ev;
    for (auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      ::setsid();
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execve(exe.c_str(), av.data(), ev.data());
      ::_exit(127);
    }
  }
  int kill(int sig) {
    ::kill(pid, sig);
    return wait();
  }
  int wait() {
    int st = 0;
    ::waitpid(pid, &st, 0);
    pid = -1;
    return st;
  }
  ~Started() {
    if (pid > 0) kill(SIGKILL);
  }
};

std::vector<std::string> downloads(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(".halvanectl-update-", 0) == 0) out.push_back(e.path().string());
  }
  return out;
}

TEST_F(Workstation, KilledSelfUpdateNeverLeavesABrokenExecutable) {
  std::string exe = install(HALVANECTL_STAMPED_BIN, bin_);
  std::string before = slurp(exe);
  auto runVersion = [&] { return box_.run(exe, opts({"version"})).out; };
  ASSERT_EQ(runVersion(), "halvanectl 0.14.7\n");
  std::vector<std::string> args{"self-update", "-yes", "-console", console_.baseURL()};

  // Mid-download: the Console sends half the file and holds the rest.
  console_.dist()->Broken = devconsole::DistBroken::Stall;
  {
    Started su(exe, args, env({}));
    ASSERT_TRUE(testkit::waitUntil([&] {
      auto d = downloads(bin_);
      std::error_code ec;
      return !d.empty() && fs::file_size(d[0], ec) > 0 && !ec;
    }, 2min)) << "the download never started";
    su.kill(SIGKILL);
  }
  EXPECT_EQ(slurp(exe), before);
  EXPECT_EQ(runVersion(), "halvanectl 0.14.7\n");

  // Mid-swap: killed the moment the verified file is complete, before or
  // after the rename; the executable is the old one or the new one, whole.
  console_.dist()->Broken = devconsole::DistBroken::None;
  int in = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, bin_.c_str(), IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM), 0);
  {
    Started su(exe, args, env({}));
    // Blocks on the watch itself: woken by the close of the download, not
    // by a polling interval.
    alignas(inotify_event) char buf[4096];
    bool seen = false;
    const auto end = std::chrono::steady_clock::now() + 2min;
    while (!seen) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd f{in, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&f, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = ::read(in, buf, sizeof buf);
      for (char* p = buf; n > 0 && p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        if (ev->len && std::string(ev->name).rfind(".halvanectl-update-", 0) == 0 && (ev->mask & IN_CLOSE_WRITE)) {
          seen = true;
        }
        p += sizeof(inotify_event) + ev->len;
      }
    }
    ASSERT_TRUE(seen) << "the download never completed";
    su.kill(SIGKILL);
  }
  ::close(in);
  std::string after = slurp(exe);
  EXPECT_TRUE(after == before || after == devconsole::distScript("0.15.0")) << after.size() << " bytes";
  EXPECT_TRUE(fs::status(exe).permissions() == fs::perms(0755));
  std::string v = runVersion();
  EXPECT_TRUE(v == "halvanectl 0.14.7\n" || v == "halvanectl 0.15.0\n") << v;
}

TEST_F(Workstation, DailyCheckRunsDetachedAtMostOncePerDayAndNeverSpeaks) {
  std::string exe = install(HALVANECTL_STAMPED_BIN, bin_);
  fs::create_directories(box_.configDir());
  std::ofstream(box_.configDir() + "/config.json") << "{\"auto_update\": true}\n";
  std::string log = box_.cacheDir() + "/update.log";
  std::string stamp = box_.cacheDir() + "/update-check";

  testkit::RunOptions o = opts({"version"});
  o.unset = {"HALVANE_NO_UPDATE_CHECK"};
  o.env.push_back({"HALVANE_CONSOLE", console_.baseURL()});
  Pty pty;
  o.tty = pty.slaveName;
  auto r = box_.run(exe, o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "halvanectl 0.14.7\n");
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(fs::exists(stamp)) << "the stamp is written before the child starts";

  // The child replaces the executable and logs one line.
  ASSERT_TRUE(testkit::waitUntil([&] { return slurp(log).find('\n') != std::string::npos; }, 2min)) << "no log line";
  std::string line = slurp(log);
  EXPECT_NE(line.find(" updated halvanectl 0.14.7 -> 0.15.0 (" + exe + ")\n"), std::string::npos) << line;
  EXPECT_EQ(slurp(exe), devconsole::distScript("0.15.0"));
  EXPECT_EQ(pty.shown(), "") << "the check wrote to the user's terminal";

  // Within the day a second command starts nothing: the stamp, written
  // before any child, is untouched.
  install(HALVANECTL_STAMPED_BIN, bin_);
  auto stampTime = fs::last_write_time(stamp);
  std::string stampText = slurp(stamp);
  r = box_.run(exe, o);
  EXPECT_EQ(r.out, "halvanectl 0.14.7\n");
  EXPECT_EQ(fs::last_write_time(stamp), stampTime);
  EXPECT_EQ(slurp(stamp), stampText);

  // A stamp a day old is due again; a dev build and the opt-out never check.
  fs::last_write_time(stamp, fs::file_time_type::clock::now() - 25h);
  o.env.push_back({"HALVANE_NO_UPDATE_CHECK", "1"});
  r = box_.run(exe, o);
  EXPECT_LT(fs::last_write_time(stamp), fs::file_time_type::clock::now() - 24h);
  std::string dev = install(HALVANECTL_BIN, box_.root() + "/devbin");
  o.env.pop_back();
  r = box_.run(dev, o);
  EXPECT_LT(fs::last_write_time(stamp), fs::file_time_type::clock::now() - 24h);
}

TEST_F(Workstation, BackgroundUpdateWritesOnlyToTheLog) {
  std::string exe = install(HALVANECTL_STAMPED_BIN, bin_);
  std::string closed = console_.baseURL();
  console_.stop();
  auto r = box_.run(exe, opts({"self-update", "-background", "-console", closed}));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  std::string log = slurp(box_.cacheDir() + "/update.log");
  EXPECT_NE(log.find(" " + closed + "/dist/version.txt is unreachable: "), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(Workstation, SetupWithoutATerminalTakesEveryDefaultAndRerunsQuietly) {
  std::string exe = install(HALVANECTL_BIN, bin_);
  std::string desktop = box_.homeDir() + "/.config/Claude";
  fs::create_directories(desktop);
  std::string url = console_.baseURL();
  auto o = opts({"setup", "-console", url});
  auto r = box_.run(exe, o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "halvanectl dev: setting up this workstation\n\n"
            "1. Console       changed " + url + " (publishes 0.15.0)\n"
            "2. PATH          changed added " + bin_ + " to ~/.bashrc (open a new shell)\n"
            "3. auto-update   changed on (checked once a day; HALVANE_NO_UPDATE_CHECK disables it)\n"
            "4. login         skipped no token: run `halvanectl login -token hvt_...`, or pass -token to setup (mint "
            "one at " + url + ", Settings > API tokens)\n"
            "5. agent hosts   ok      \n"
            "   Claude Code      skipped the `claude` CLI is not on PATH (install Claude Code, then re-run this)\n"
            "   Claude Desktop   changed MCP server \"halvane\" -> " + exe +
            " (~/.config/Claude/claude_desktop_config.json)\n"
            "\nNot finished: there is no working API token yet. Mint one at " + url +
            " (Settings > API tokens), then run `halvanectl login`.\n\n"
            "Restart Claude Desktop to pick up the new configuration.\n");
  std::string rc = slurp(box_.homeDir() + "/.bashrc");
  EXPECT_EQ(rc, "\n# added by halvanectl setup\ncase \":$PATH:\" in *\":" + bin_ + ":\"*) ;; *) PATH=\"" + bin_ +
                    ":$PATH\" ;; esac\nexport PATH\n");
  // The block does what it says for a POSIX shell.
  auto sh = testkit::runProcess("/bin/sh", {"sh", "-c", ". " + box_.homeDir() + "/.bashrc; echo \"$PATH\""},
                                {"PATH=/usr/bin:/bin"}, std::nullopt, 30s);
  EXPECT_EQ(sh.out, bin_ + ":/usr/bin:/bin\n");

  // With a token and nothing else to change, every other step is ok and
  // writes nothing.
  auto cfgBefore = slurp(box_.configDir() + "/config.json");
  auto deskBefore = slurp(desktop + "/claude_desktop_config.json");
  o.args.push_back("-token");
  o.args.push_back("hvt_ws");
  r = box_.run(exe, o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("1. Console       ok      "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2. PATH          ok      ~/.bashrc already adds " + bin_ + " (open a new shell)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("3. auto-update   ok      on"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4. login         changed stored a token for " + url + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   Claude Desktop   ok      "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Try it: ask your agent \"list my Halvane hosts\", or run `halvanectl status`.\n"),
            std::string::npos);
  EXPECT_EQ(slurp(box_.configDir() + "/token"), "hvt_ws\n");
  EXPECT_EQ(slurp(box_.configDir() + "/config.json"), cfgBefore);
  EXPECT_EQ(slurp(desktop + "/claude_desktop_config.json"), deskBefore);
  EXPECT_EQ(slurp(box_.homeDir() + "/.bashrc"), rc);
  EXPECT_FALSE(fs::exists(desktop + "/claude_desktop_config.json.bak"));

  r = box_.run(exe, opts({"setup", "stray"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "halvanectl: setup takes no positional arguments (got \"stray\")\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Workstation, SetupPathStepEdgeCases) {
  std::string url = console_.baseURL();
  auto pathLine = [&](const std::string& exe, std::vector<std::pair<std::string, std::string>> env) {
    auto o = opts({"setup", "-console", url, "-no-agents", "-auto-update", "off"});
    for (auto& e : env) o.env.push_back(e);
    auto r = box_.run(exe, o);
    size_t at = r.out.find("2. PATH");
    if (at == std::string::npos) return "exit " + std::to_string(r.exitCode) + ": " + r.out + r.err;
    return r.out.substr(at, r.out.find('\n', at) - at);
  };
  std::string odd = box_.root() + "/we$ird`dir";
  std::string exe = install(HALVANECTL_BIN, odd);
  std::string line = pathLine(exe, {});
  EXPECT_EQ(line.rfind("2. PATH          skipped ", 0), 0u) << line;
  EXPECT_NE(line.find("PATH='" + odd + "':\"$PATH\""), std::string::npos) << line;
  EXPECT_FALSE(fs::exists(box_.homeDir() + "/.bashrc")) << "an expanding directory name reached a start-up file";

  exe = install(HALVANECTL_BIN, bin_);
  EXPECT_EQ(pathLine(exe, {{"SHELL", "/usr/bin/fish"}}),
            "2. PATH          skipped " + bin_ + " is not on PATH; this is fish; run `fish_add_path <dir>` yourself");
  // A block for another install does not put this one on PATH.
  std::ofstream(box_.homeDir() + "/.zshrc")
      << "# added by halvanectl setup\ncase \":$PATH:\" in *\":/elsewhere:\"*) ;; *) PATH=\"/elsewhere:$PATH\" ;; esac\n";
  EXPECT_EQ(pathLine(exe, {{"SHELL", "/bin/zsh"}}),
            "2. PATH          changed added " + bin_ + " to ~/.zshrc (open a new shell)");
  EXPECT_EQ(pathLine(exe, {{"SHELL", "/bin/zsh"}, {"PATH", bin_ + ":/usr/bin"}}),
            "2. PATH          ok      " + bin_ + " is on PATH");
  // A relative entry names another directory in every shell started
  // elsewhere: it does not count, even run from where it points.
  for (const auto& [entry, cwd] : {std::pair<std::string, std::string>{".", bin_}, {"opt/bin", box_.root()}}) {
    auto o = opts({"setup", "-console", url, "-no-agents", "-auto-update", "off"});
    o.env.push_back({"SHELL", "/bin/zsh"});
    o.env.push_back({"PATH", entry + ":/usr/bin"});
    o.cwd = cwd;
    auto r = box_.run(exe, o);
    EXPECT_NE(r.out.find("2. PATH          ok      ~/.zshrc already adds " + bin_ + " (open a new shell)\n"),
              std::string::npos)
        << entry << ": " << r.out;
  }
}

// An interrupt (SIGTERM from a service manager, or ctrl-c) while an agent
// host's tool runs: the tool is stopped and waited for, nothing after it
// is run or written, the error says how far setup got, and the exit status
// is not 0. The fake tool says it started and then waits, with no time
// limit of its own, until it is stopped.
TEST_F(Workstation, AnInterruptEndsSetupAtTheNextStep) {
  std::string exe = install(HALVANECTL_BIN, bin_);
  std::string tools = box_.root() + "/tools";
  fs::create_directories(tools);
  {
    std::ofstream(tools + "/claude") << "#!/bin/sh\n"
                                        "PATH=/usr/bin:/bin\n"
                                        "trap 'kill \"$s\"; wait \"$s\"; echo stopped > \"$0.stopped\"; exit 143' TERM INT\n"
                                        "tail -f /dev/null & s=$!\n"
                                        "echo \"$$ $s\" > \"$0.started\"\n"
                                        "wait \"$s\"\n";
  }
  fs::permissions(tools + "/claude", fs::perms(0755));
  std::string desktop = box_.homeDir() + "/.config/Claude";
  fs::create_directories(desktop);
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    fs::remove(tools + "/claude.started");
    fs::remove(tools + "/claude.stopped");
    auto o = opts({"setup", "-console", console_.baseURL(), "-auto-update", "off"});
    o.env.push_back({"PATH", tools});
    o.interruptWhen = [&](const std::string&, const std::string&) {
      std::error_code ec;
      return fs::file_size(tools + "/claude.started", ec) > 0 && !ec;
    };
    o.interruptSignal = sig;
    auto r = box_.run(exe, o);
    // Whatever happened, nothing of the fake tool is left running.
    std::istringstream pids(slurp(tools + "/claude.started"));
    for (pid_t pid; pids >> pid;) {
      // The tool reaps its waiting child, and setup reaps the tool before it exits.
      if (pid > 0 && !testkit::waitUntil([&] { return ::kill(pid, 0) != 0; }, 30s)) {
        ADD_FAILURE() << "process " << pid << " of the tool was left running";
        ::kill(pid, SIGKILL);
      }
    }
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err,
              "halvanectl: setup interrupted after Console, PATH, auto-update, login; nothing more was written: run "
              "setup again to finish\n");
    EXPECT_THAT(r.out, ::testing::EndsWith("4. login         skipped no token: run `halvanectl login -token hvt_...`, or "
                                           "pass -token to setup (mint one at " + console_.baseURL() +
                                           ", Settings > API tokens)\n5. agent hosts   ok      \n"));
    EXPECT_EQ(slurp(tools + "/claude.stopped"), "stopped\n");
    EXPECT_FALSE(fs::exists(desktop + "/claude_desktop_config.json"));
    EXPECT_FALSE(fs::exists(box_.homeDir() + "/.claude/settings.json"));
  }
}

TEST_F(Workstation, SetupOnATerminalAsksAndRetriesTheToken) {
  std::string exe = install(HALVANECTL_BIN, bin_);
  fs::create_directories(box_.configDir());
  std::ofstream(box_.configDir() + "/token") << "hvt_revoked\n";
  std::string url = console_.baseURL();
  Pty pty;
  // Answers typed ahead: the Console, no to PATH, no to auto-update, a bad
  // token, then the good one.
  pty.type(url + "\nn\nn\nhvt_wrong\nhvt_ws\n");
  auto o = opts({"setup", "-no-agents"});
  o.tty = pty.slaveName;
  auto r = box_.run(exe, o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string shown = pty.shown();
  EXPECT_NE(shown.find("Which Console? [https://console.halvane.net] "), std::string::npos) << shown;
  EXPECT_NE(shown.find(bin_ + " is not on your PATH. Add it to ~/.bashrc? [Y/n] "), std::string::npos) << shown;
  EXPECT_NE(shown.find("Keep halvanectl updated automatically (a daily check, updated in the background)? [Y/n] "),
            std::string::npos);
  EXPECT_NE(shown.find("Paste the hvt_ token (it will not be echoed):"), std::string::npos);
  EXPECT_EQ(shown.find("hvt_ws"), std::string::npos) << "the token was echoed";

  EXPECT_NE(r.out.find("1. Console       changed " + url), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2. PATH          skipped declined; add " + bin_ + " to PATH yourself, or use the full path " +
                       exe + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("3. auto-update   changed off (run `halvanectl self-update` yourself)\n"), std::string::npos);
  EXPECT_NE(r.out.find("   the stored token is not valid for " + url + ", so a new one is needed\n"
                       "   mint an API token at " + url + " -> Settings > API tokens\n"
                       "   that token is not valid for " + url + "\n"
                       "4. login         changed stored a token for " + url + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(slurp(box_.configDir() + "/token"), "hvt_ws\n");
  EXPECT_FALSE(fs::exists(box_.homeDir() + "/.bashrc"));
}

TEST_F(Workstation, ArgumentsAreCheckedBeforeAnythingRuns) {
  std::string exe = install(HALVANECTL_BIN, bin_);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errStart;
  };
  const std::vector<Case> cases = {
      {{"self-update", "now"}, 1, "halvanectl: self-update takes no positional arguments\n"},
      {{"self-update", "-h"}, 0, "usage: halvanectl self-update [-check] [-console URL] [-yes]\n\nReplaces this binary"},
      {{"self-update", "-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"self-update", "-check", "-console", "https://ann:s3cret@127.0.0.1:9"},
       1,
       "halvanectl: the Console URL from flag (https://xxxxx@127.0.0.1:9) must not carry a user name or password"},
      {{"setup", "-auto-update", "maybe"}, 1, "halvanectl: -auto-update: expected on or off, got \"maybe\"\n"},
      {{"setup", "-h"}, 0, "usage: halvanectl setup [-console URL] [-token hvt_...] [-yes] [-no-agents]\n\nWires"},
      {{"setup", "-bogus"}, 2, "flag provided but not defined: -bogus"},
  };
  for (const auto& k : cases) {
    auto r = box_.run(exe, opts(k.args));
    EXPECT_EQ(r.exitCode, k.status) << k.args[1];
    EXPECT_EQ(r.err.rfind(k.errStart, 0), 0u) << k.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, "") << k.args[1];
  }
  EXPECT_FALSE(fs::exists(box_.configDir() + "/config.json"));
}

}  // namespace
