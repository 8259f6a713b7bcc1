// Where the Console address and the API token come from, and how they are
// kept on disk: a 0700 configuration directory holding "token" and
// "config.json", both 0600 and replaced atomically.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "cli/environ.h"
#include "jsonio/record.h"

namespace cli {

// The stored settings. Keys the program does not know are kept in extra so
// that rewriting the file never loses them.
struct cliConfig {
  std::string Console;
  std::optional<bool> AutoUpdate;
  std::map<std::string, jsonio::Raw> extra;

  static auto jsonFields() {
    using F = jsonio::Fields<cliConfig>;
    return std::make_tuple(F::omit("console", &cliConfig::Console), F::omit("auto_update", &cliConfig::AutoUpdate));
  }
};

// Where the Console address came from, shown verbatim.
inline constexpr const char* kSourceFlag = "flag";
inline constexpr const char* kSourceEnv = "env HALVANE_CONSOLE";
inline constexpr const char* kSourceConfig = "config";
inline constexpr const char* kSourceDefault = "default";

// The production Console, the built-in default of release builds.
inline constexpr const char* kProductionConsole = "https://console.halvane.net";

std::string configDir(const Environ& getenv = processEnviron());
std::string tokenPath(const std::string& dir);
std::string configPath(const std::string& dir);

std::string loadStoredToken(const std::string& dir);
void storeToken(const std::string& dir, const std::string& token);
bool removeStoredToken(const std::string& dir);
std::string resolveToken(const Environ& getenv = processEnviron());

struct ConsoleChoice {
  std::string addr;
  std::string source;
};
// The address comes back with any user name or password blanked out.
ConsoleChoice resolveConsole(const std::string& flagValue, const Environ& getenv = processEnviron());
// Fails, naming the source but not the secret, when addr carries a user
// name or password.
void refuseUserInfo(const std::string& addr, const std::string& source);
std::string defaultConsole();

cliConfig loadConfig(const std::string& dir);
cliConfig loadConfigLenient(const Environ& getenv = processEnviron());
void saveConfig(const std::string& dir, const cliConfig& cfg);

void writeFileAtomic(const std::string& path, std::string_view data, unsigned mode);
std::string validateConsoleURL(const std::string& raw);
bool parseOnOff(const std::string& text);

}  // namespace cli
