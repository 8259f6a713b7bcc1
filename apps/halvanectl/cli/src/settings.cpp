#include "cli/settings.h"

#include <fmt/core.h>

#include "cli/version.h"
#include "fsys/fsys.h"
#include "strs/strs.h"
#include "urlx/url.h"

namespace cli {

std::string configDir(const Environ& getenv) {
  if (auto d = getenv("HALVANE_CONFIG_DIR"); !d.empty()) return d;
  if (auto x = getenv("XDG_CONFIG_HOME"); !x.empty()) return fsys::joinPath(x, "halvane");
  if (auto h = getenv("HOME"); !h.empty()) return fsys::joinPath(fsys::joinPath(h, ".config"), "halvane");
  errs::raise("cannot locate a config directory: HOME is unset (set HALVANE_CONFIG_DIR or use HALVANE_TOKEN)");
}

std::string tokenPath(const std::string& dir) { return fsys::joinPath(dir, "token"); }
std::string configPath(const std::string& dir) { return fsys::joinPath(dir, "config.json"); }

std::string loadStoredToken(const std::string& dir) {
  std::string data;
  errs::Error e = errs::capture([&] { data = fsys::readFile(tokenPath(dir)); });
  if (e) {
    if (errs::is(e, fsys::ErrNotExist)) return "";
    errs::raise(e);
  }
  return std::string(strs::trim(data));
}

void storeToken(const std::string& dir, const std::string& token) {
  std::string t(strs::trim(token));
  if (t.empty()) errs::raise("refusing to store an empty token");
  fsys::mkdirAll(dir, 0700);
  fsys::writeFileAtomic(tokenPath(dir), t + "\n", 0600, std::string(".token-"));
}

bool removeStoredToken(const std::string& dir) { return fsys::removeFile(tokenPath(dir)); }

std::string resolveToken(const Environ& getenv) {
  if (auto t = getenv("HALVANE_TOKEN"); !t.empty()) return t;
  if (auto t = getenv("CONSOLE_TOKEN"); !t.empty()) return t;
  std::string stored;
  // An unknown directory or an unreadable file only means nothing is stored.
  (void)errs::capture([&] { stored = loadStoredToken(configDir(getenv)); });
  return stored;
}

std::string defaultConsole() { return isDevBuild() ? "http://127.0.0.1:8080" : kProductionConsole; }

namespace {
// A password in the address never leaves this function: what callers get
// is the address with its user information blanked out, which every client
// then refuses, so it can still be shown and named in messages.
ConsoleChoice choice(std::string_view addr, const char* source) {
  return {urlx::redactUserInfo(addr), source};
}

constexpr const char* kNoUserInfo =
    "must not carry a user name or password: keep the token in `login`, not in the URL";
}  // namespace

ConsoleChoice resolveConsole(const std::string& flagValue, const Environ& getenv) {
  if (auto f = strs::trim(flagValue); !f.empty()) return choice(f, kSourceFlag);
  if (auto e = getenv("HALVANE_CONSOLE"); !e.empty()) return choice(e, kSourceEnv);
  std::string stored(strs::trim(loadConfigLenient(getenv).Console));
  if (!stored.empty()) return choice(stored, kSourceConfig);
  return {defaultConsole(), kSourceDefault};
}

void refuseUserInfo(const std::string& addr, const std::string& source) {
  if (!urlx::hasUserInfo(addr)) return;
  errs::raisef("the Console URL from {} ({}) {}", source, urlx::redactUserInfo(addr), kNoUserInfo);
}

cliConfig loadConfig(const std::string& dir) {
  std::string path = configPath(dir);
  std::string data;
  errs::Error e = errs::capture([&] { data = fsys::readFile(path); });
  if (e) {
    if (errs::is(e, fsys::ErrNotExist)) return {};
    errs::raise(e);
  }
  cliConfig cfg;
  std::map<std::string, jsonio::Raw> all;
  e = errs::capture([&] {
    jsonio::unmarshal(data, cfg);
    jsonio::unmarshal(data, all);
  });
  if (e) errs::raise(errs::Wrap(path, e));
  all.erase("console");
  all.erase("auto_update");
  cfg.extra = std::move(all);
  return cfg;
}

cliConfig loadConfigLenient(const Environ& getenv) {
  cliConfig cfg;
  (void)errs::capture([&] { cfg = loadConfig(configDir(getenv)); });
  return cfg;
}

void saveConfig(const std::string& dir, const cliConfig& cfg) {
  fsys::mkdirAll(dir, 0700);
  std::map<std::string, jsonio::Raw> out = cfg.extra;
  out.erase("console");
  out.erase("auto_update");
  if (!cfg.Console.empty()) out["console"] = jsonio::Raw{jsonio::encode(cfg.Console)};
  if (cfg.AutoUpdate) out["auto_update"] = jsonio::Raw{*cfg.AutoUpdate ? "true" : "false"};
  writeFileAtomic(configPath(dir), jsonio::encodeIndent(out) + "\n", 0600);
}

void writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  fsys::writeFileAtomic(path, data, static_cast<mode_t>(mode));
}

std::string validateConsoleURL(const std::string& raw) {
  // Until nothing changes: "x/ /" loses its slash, then its space, then its
  // other slash, so that a stored address validates to itself when read back.
  std::string v = raw;
  for (std::string next; (next = strs::trimRight(strs::trim(v), "/")) != v;) v = next;
  if (v.empty()) errs::raise("empty Console URL");
  // A user name or password in the address would be repeated in every
  // message that names the Console, so it is refused without echoing it.
  if (urlx::hasUserInfo(v)) errs::raisef("the Console URL {}", kNoUserInfo);
  urlx::URL u;
  if (errs::Error e = urlx::parse(v, &u)) errs::raise(errs::Wrap("not a URL", e));
  if (u.scheme != "http" && u.scheme != "https") {
    errs::raisef("{} needs an http:// or https:// scheme (for example {})", strs::quote(v), kProductionConsole);
  }
  if (u.host.empty()) errs::raisef("{} has no host", strs::quote(v));
  if (u.hasUser) errs::raisef("the Console URL {}", kNoUserInfo);
  return v;
}

bool parseOnOff(const std::string& text) {
  std::string t = strs::toLower(strs::trim(text));
  if (t == "on" || t == "1" || t == "yes" || t == "true" || t == "enabled") return true;
  if (t == "off" || t == "0" || t == "no" || t == "false" || t == "disabled") return false;
  errs::raisef("expected on or off, got {}", strs::quote(text));
}

}  // namespace cli
