// Claude Desktop: the program's mcp command registered as an MCP server in
// its configuration file.
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "agenthost/agenthost.h"
#include "errs/error.h"
#include "fsys/fsys.h"
#include "hosts.h"
#include "strs/strs.h"

namespace agenthost {

namespace {

constexpr const char* kKey = "halvane";

// The override is used as given, without trimming; only an empty one falls back to the home
// directory.
std::string claudeDesktopDir(const Getenv& getenv) {
  if (std::string d = getenv("HALVANE_CLAUDE_DESKTOP_DIR"); !d.empty()) return d;
  return fsys::joinPath(fsys::joinPath(homeDir(getenv), ".config"), "Claude");
}

class claudeDesktopHost : public agentHost {
public:
  std::string Name() const override { return "Claude Desktop"; }

  std::pair<bool, std::string> Detect(const Getenv& getenv) const override {
    std::string dir;
    // Without a home directory the lookup throws; here that becomes the reason the host is not
    // detected.
    if (errs::Error err = errs::capture([&] { dir = claudeDesktopDir(getenv); })) return {false, err.message()};
    if (dirExists(dir)) return {true, ""};
    return {false, fmt::format("not installed ({} does not exist)", shortPath(dir, getenv))};
  }

  Configured Configure(const hostEnv& env) const override {
    // The braces decide the JSON kind: {"mcp"} becomes the array ["mcp"], while the doubled braces
    // around HALVANE_CONSOLE make an object with one key.
    nlohmann::json want = {
        {"command", env.exe}, {"args", {"mcp"}}, {"env", {{"HALVANE_CONSOLE", env.console}}}};
    std::string file = fsys::joinPath(claudeDesktopDir(env.getenv), "claude_desktop_config.json");
    bool wrote = mergeJSONFile(file, 0644, [&](nlohmann::json& doc) {
      // Indexing a missing key adds it as null, so the check below covers both an absent
      // "mcpServers" and one of the wrong kind.
      nlohmann::json& servers = doc["mcpServers"];
      if (!servers.is_object()) servers = nlohmann::json::object();
      // Our entry is replaced whole, so stale fields in it go; the other servers are not touched.
      if (servers[kKey].dump() != want.dump()) servers[kKey] = want;
    });
    return {wrote ? stepState::changed : stepState::ok,
            fmt::format("MCP server {} -> {} ({})", strs::quote(kKey), env.exe, shortPath(file, env.getenv))};
  }
};

}  // namespace

std::unique_ptr<agentHost> newClaudeDesktopHost() { return std::make_unique<claudeDesktopHost>(); }

}  // namespace agenthost
