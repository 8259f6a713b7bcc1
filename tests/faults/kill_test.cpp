// login, config set and logout killed with SIGKILL at random points: the
// files they replace are always the old one or the new one, whole, and the
// token is never readable by anyone but its owner, not even in a temporary
// file a kill left behind. Most kills hit the commands run through the
// dispatcher in a forked copy of this test (no exec, no sanitizer start-up,
// so a thousand kills take seconds); the rest hit the real executable.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child.h"
#include "cli/command.h"
#include "cli/run.h"
#include "flags/flagset.h"
#include "testkit/runner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kForkKills = 1000;
constexpr int kExecKills = 25;

std::optional<std::string> slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

struct Op {
  std::vector<std::string> args;
  std::optional<std::string> token;    // the token file it writes (nullopt: removes it)
  std::optional<std::string> console;  // the console it stores
  bool touchesToken = false;
};

Op opFor(int i) {
  switch (i % 4) {
    case 0: {
      std::string t = "hvt_kill_" + std::to_string(i);
      return {{"login", "-no-verify", "-token", t}, t + "\n", std::nullopt, true};
    }
    case 1: {
      std::string c = "http://127.0.0.1:" + std::to_string(10000 + i);
      return {{"config", "set", "console", c}, std::nullopt, c, false};
    }
    case 2:
      return {{"logout"}, std::nullopt, std::nullopt, true};
    default:
      return {{"config", "set", "auto-update", (i / 4) % 2 ? "on" : "off"}, std::nullopt, std::nullopt, false};
  }
}

// The console stored in config.json; fails the test when the file is not
// one whole JSON document.
std::optional<std::string> storedConsole(const fs::path& cfg) {
  auto text = slurp(cfg);
  if (!text) return std::nullopt;
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  EXPECT_TRUE(doc.is_object()) << "config.json is not whole: \"" << *text << "\"";
  if (!doc.is_object()) return std::string("<broken>");
  return doc.value("console", std::string());
}

// Starts one command; the child's pid.
using Launch = std::function<pid_t(const std::vector<std::string>& args)>;

// The dispatcher in a forked child, with the sandbox's environment.
Launch forked(const std::string& configDir) {
  return [configDir](const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      std::ostringstream out, err;
      cli::Streams io{out, err, 0};
      io.getenv = [configDir](const char* name) -> std::string {
        std::string_view n(name);
        if (n == "HALVANE_CONFIG_DIR") return configDir;
        if (n == "HALVANE_NO_UPDATE_CHECK") return "1";
        return "";
      };
      int code = 0;
      try {
        code = cli::run(ctx::background(), args, io) ? 1 : 0;
      } catch (const flags::ExitRequest& x) {
        code = x.status;
      }
      // No exit handlers: the parent's state is not this child's to tear down.
      ::_exit(code);
    }
    return pid;
  };
}

Launch executable(const std::vector<std::string>& env) {
  return [env](const std::vector<std::string>& args) { return faults::start(HALVANECTL_BIN, args, env).pid; };
}

struct Tally {
  int kills = 0, finished = 0, leftovers = 0;
};

// Runs commands in turn, killing each at a random point of its run, until
// `kills` of them died by the kill; checks the files after every one.
void killLoop(const fs::path& dir, const Launch& launch, int kills, Tally& tally) {
  const fs::path tokenFile = dir / "token", cfgFile = dir / "config.json";

  // How long the quickest uncut run takes: the span the kill points are
  // drawn from, so that most runs are cut somewhere.
  Clock::duration span = Clock::duration::max();
  for (int i = 0; i < 4; ++i) {
    auto t0 = Clock::now();
    int st = faults::wait(launch(opFor(i).args));
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "a plain run of op " << i << " failed";
    span = std::min(span, Clock::now() - t0);
  }

  std::random_device seedSource;
  const uint64_t seed = (uint64_t(seedSource()) << 32) | seedSource();
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  auto spanUs = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
  std::uniform_int_distribution<int64_t> pick(0, spanUs);

  std::optional<std::string> token = slurp(tokenFile);
  std::optional<std::string> console = storedConsole(cfgFile);
  int got = 0;
  for (int i = 4; got < kills && i < 40 * kills; ++i) {
    Op op = opFor(i);
    pid_t pid = launch(op.args);
    // A random point of the run; nothing below depends on where it fell.
    std::this_thread::sleep_for(std::chrono::microseconds(pick(rng)));
    ::kill(pid, SIGKILL);
    int st = faults::wait(pid);
    bool killed = WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
    if (killed) {
      ++got;
      ++tally.kills;
    } else {
      ++tally.finished;
      ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "run " << i << " failed on its own";
    }

    auto nowToken = slurp(tokenFile);
    if (op.touchesToken) {
      auto want = op.token;  // nullopt for logout: no file
      ASSERT_TRUE(nowToken == token || nowToken == want)
          << "token after killing run " << i << ": \"" << nowToken.value_or("<none>") << "\"";
      if (!killed) {
        ASSERT_EQ(nowToken, want);
      }
    } else {
      ASSERT_EQ(nowToken, token) << "run " << i << " touched the token";
    }
    if (nowToken) {
      ASSERT_EQ(modeOf(tokenFile), 0600u);
    }

    auto nowConsole = storedConsole(cfgFile);
    if (::testing::Test::HasFailure()) return;
    if (op.console) {
      ASSERT_TRUE(nowConsole == console || nowConsole == op.console) << "console after killing run " << i;
      if (!killed) {
        ASSERT_EQ(nowConsole, op.console);
      }
    } else if (nowConsole || console) {
      ASSERT_EQ(nowConsole.value_or(""), console.value_or("")) << "run " << i << " changed the console";
    }
    token = nowToken;
    console = nowConsole;

    // A kill between creating a temporary file and renaming it leaves the
    // file behind: owner-only like the real one, and cleared here.
    for (const auto& e : fs::directory_iterator(dir)) {
      ASSERT_EQ(modeOf(e.path()) & 077u, 0u) << e.path() << " is readable by others";
      std::string name = e.path().filename();
      if (name != "token" && name != "config.json") {
        ++tally.leftovers;
        fs::remove(e.path());
      }
    }
  }
  EXPECT_GE(got, kills);
}

TEST(KillLoop, EveryKillLeavesTheOldOrTheNewFileWhole) {
  Tally tally;
  auto t0 = Clock::now();
  {
    testkit::Sandbox box;
    killLoop(box.configDir(), forked(box.configDir()), kForkKills, tally);
  }
  if (HasFatalFailure()) return;
  {
    testkit::Sandbox box;
    killLoop(box.configDir(), executable(box.baseEnv()), kExecKills, tally);
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("kill loop: %d kills, %d runs finished, %d temporary files left by kills, %.1f s\n", tally.kills,
              tally.finished, tally.leftovers, secs);
  RecordProperty("kills", tally.kills);
}

}  // namespace
