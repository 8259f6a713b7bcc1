// Claude Code: the plugin through its own command-line tool, and the
// marketplace entry in its settings file so the plugin keeps itself current.
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "agenthost/agenthost.h"
#include "errs/error.h"
#include "fsys/fsys.h"
#include "hosts.h"
#include "strs/strs.h"

namespace agenthost {

namespace {

// The same constant is the argument of `marketplace add` and the repo field in the settings file,
// so the tool and the file cannot name different sources.
constexpr const char* kMarketplace = "halvane/halvane-claude-plugin";
constexpr const char* kPlugin = "halvane@halvane";
constexpr const char* kKey = "halvane";
// Applies to each run of the tool. Configure makes two runs, so it can take up to six minutes.
constexpr std::chrono::seconds kClaudeLimit{180};

// An override of blanks alone counts as unset and falls back to .claude in the home directory;
// homeDir throws when there is none.
std::string claudeConfigDir(const Getenv& getenv) {
  if (std::string d(strs::trim(getenv("CLAUDE_CONFIG_DIR"))); !d.empty()) return d;
  return fsys::joinPath(homeDir(getenv), ".claude");
}

// Runs the claude tool; whether it reported a change.
bool runClaude(const hostEnv& env, const std::string& claude, const std::vector<std::string>& args,
               const std::string& what) {
  ProgramRun r = runProgram(claude, args, kClaudeLimit, env.ctx);
  std::string out(strs::trim(r.output));
  // Raised before the loop below prints, so a failed run's output appears once, inside the error.
  if (!r.failure.empty()) errs::raisef("{}: {}\n{}", what, r.failure, out);
  for (const std::string& line : strs::split(out, "\n")) {
    if (std::string t(strs::trim(line)); !t.empty()) env.out << "      " << t << "\n";
  }
  env.out.flush();
  // The exit status is 0 either way, so the wording decides: "Already installed" means no change,
  // and output without that word, even none, counts as one.
  return strs::toLower(out).find("already") == std::string::npos;
}

class claudeCodeHost : public agentHost {
public:
  std::string Name() const override { return "Claude Code"; }

  std::pair<bool, std::string> Detect(const Getenv& getenv) const override {
    if (!lookPath("claude", getenv).empty()) return {true, ""};
    return {false, "the `claude` CLI is not on PATH (install Claude Code, then re-run this)"};
  }

  Configured Configure(const hostEnv& env) const override {
    std::string dir = claudeConfigDir(env.getenv);
    std::string claude = lookPath("claude", env.getenv);
    if (claude.empty()) errs::raise("the `claude` CLI is not on PATH");
    bool changed = runClaude(env, claude, {"plugin", "marketplace", "add", kMarketplace},
                             fmt::format("claude plugin marketplace add {}", kMarketplace));
    // The call stands left of || on purpose: with `changed` first, a newly added marketplace would
    // short-circuit and the plugin would not be installed.
    changed = runClaude(env, claude, {"plugin", "install", kPlugin, "--scope", "user"},
                        fmt::format("claude plugin install {}", kPlugin)) ||
              changed;

    env.ctx.check();  // interrupted while the tool ran: its file is not touched
    nlohmann::json want = {{"source", {{"source", "github"}, {"repo", kMarketplace}}}, {"autoUpdate", true}};
    fsys::mkdirAll(dir, 0755);
    std::string settings = fsys::joinPath(dir, "settings.json");
    bool wrote = mergeJSONFile(settings, 0644, [&](nlohmann::json& doc) {
      nlohmann::json& known = doc["extraKnownMarketplaces"];
      if (!known.is_object()) known = nlohmann::json::object();
      nlohmann::json& ours = known[kKey];
      // An entry with extra fields never equals want and goes on to the assignments. If its two
      // fields are already right they alter nothing, and mergeJSONFile sees no change to write.
      if (ours.dump() == want.dump()) return;
      if (!ours.is_object()) ours = nlohmann::json::object();
      // Fields are set one by one, so others in the entry, such as "pinned", survive.
      ours["source"] = want["source"];
      ours["autoUpdate"] = true;
    });
    return {changed || wrote ? stepState::changed : stepState::ok,
            fmt::format("plugin {} installed, marketplace auto-update on ({})", kPlugin,
                        shortPath(settings, env.getenv))};
  }
};

}  // namespace

std::unique_ptr<agentHost> newClaudeCodeHost() { return std::make_unique<claudeCodeHost>(); }

}  // namespace agenthost
