// Runs a built executable from a test: a fresh sandbox of configuration,
// cache and home directories, an environment cleaned of the developer's own
// settings, optional standard input, captured output and exit status.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

struct RunOptions {
  std::vector<std::string> args;  // after the program name
  std::vector<std::pair<std::string, std::string>> env;  // set, applied last
  std::vector<std::string> unset;                        // removed
  // Written to standard input, which is then closed; without it standard
  // input is /dev/null (never a terminal).
  std::optional<std::string> stdinText;
  std::chrono::milliseconds timeout{30000};
  std::string cwd;  // the sandbox's home when empty
  // Sends SIGINT, as a user pressing ctrl-c, once this returns true. It is
  // asked while the child runs, so it can wait for what the child did (a
  // request a test server received, a line it printed so far) rather than
  // for a time that a loaded machine may not honour.
  std::function<bool(const std::string& out, const std::string& err)> interruptWhen;
  // The signal interruptWhen sends (SIGTERM: as a service manager stops it).
  int interruptSignal = SIGINT;
  // Runs in a session of its own: without a controlling terminal, or with
  // this one (a pseudo-terminal's slave side) when tty is set.
  bool newSession = false;
  std::string tty;
};

struct RunResult {
  int exitCode = -1;    // -1 when ended by a signal
  int termSignal = 0;   // the signal that ended it
  bool timedOut = false;  // killed for running past the timeout
  std::string out;
  std::string err;
};

// A temporary directory with config/, cache/ and home/, removed with
// everything in it when the sandbox goes away.
class Sandbox {
public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  std::string configDir() const { return root_ + "/config"; }
  std::string cacheDir() const { return root_ + "/cache"; }
  std::string homeDir() const { return root_ + "/home"; }

  // The environment a run starts from: this process's, without HALVANE_*,
  // CONSOLE_TOKEN, CLAUDE_CONFIG_DIR and the XDG directories, with HOME,
  // HALVANE_CONFIG_DIR and HALVANE_CACHE_DIR in the sandbox and the
  // background update check off.
  std::vector<std::string> baseEnv() const;

  RunResult run(const std::string& exe, const RunOptions& o = {}) const;

private:
  std::string root_;
};

// Runs exe with argv (argv[0] included) and the environment as given.
RunResult runProcess(const std::string& exe, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, const std::optional<std::string>& stdinText,
                     std::chrono::milliseconds timeout, const std::string& cwd = "",
                     const std::function<bool(const std::string&, const std::string&)>& interruptWhen = {},
                     bool newSession = false, const std::string& tty = "", int interruptSignal = SIGINT);

}  // namespace testkit
