// The AI agent applications on this workstation that can be pointed at the
// program's MCP server. Each edits files that belong to another program, so
// every edit is a merge that touches only our own entry, writes nothing when
// nothing changes, keeps the file's mode and backs the original up once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ctx/context.h"

namespace agenthost {

using Getenv = std::function<std::string(const char* name)>;

// The outcome of a setup step or of configuring one host.
enum class stepState { ok, changed, skipped };
const char* toString(stepState s);

struct hostEnv {
  std::string console;  // the validated Console address
  std::string exe;      // the program's resolved executable
  std::ostream& out;    // progress lines
  Getenv getenv;
  // Cancelled by an interrupt: a host stops before its next step, and a
  // program it runs is stopped.
  ctx::Context ctx{};
};

struct Configured {
  stepState state = stepState::ok;
  std::string detail;
};

class agentHost {
public:
  virtual ~agentHost() = default;
  // Throws what went wrong; the caller reports it as skipped.
  virtual Configured Configure(const hostEnv& env) const = 0;
  // Installed, or the reason it is not.
  virtual std::pair<bool, std::string> Detect(const Getenv& getenv) const = 0;
  virtual std::string Name() const = 0;
};

// Claude Code, then Claude Desktop.
const std::vector<std::unique_ptr<agentHost>>& agentHostRegistry();

// HOME trimmed, else the system's record of it; throws "cannot locate your
// home directory (HOME is unset)".
std::string homeDir(const Getenv& getenv);
bool dirExists(const std::string& path);
// "~/..." for a path inside the home directory, else path unchanged.
std::string shortPath(const std::string& path, const Getenv& getenv);

// Edits the JSON object in path through change and writes it back when its
// serialised form changed: pretty-printed with sorted keys, through an
// atomic replacement that keeps the file's mode (newMode for a file that did
// not exist). Before the first change to an existing file its bytes go to
// path + ".bak", with the same mode, once. A missing or blank file, or one
// holding null, is an empty object; anything else that is not an object is
// refused without touching the file. Returns whether it wrote.
bool mergeJSONFile(const std::string& path, unsigned newMode, const std::function<void(nlohmann::json&)>& change);

// The lines a program printed and how it ended.
struct ProgramRun {
  int status = -1;  // exit status; -1 when ended by a signal or the limit
  std::string failure;  // "" for exit status 0, else why it failed
  std::string output;   // standard output and error together
};
// The program's path on PATH, or "".
std::string lookPath(const std::string& name, const Getenv& getenv);
// Runs exe with args, standard input from /dev/null, output captured, for at
// most limit; a program past the limit is killed. When c ends first the
// program is sent SIGTERM (SIGKILL if it has not gone within a few seconds),
// waited for, and the context's error is thrown.
ProgramRun runProgram(const std::string& exe, const std::vector<std::string>& args, std::chrono::milliseconds limit,
                      const ctx::Context& c = ctx::Context());

}  // namespace agenthost
