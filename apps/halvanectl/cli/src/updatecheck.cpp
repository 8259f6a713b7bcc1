#include "cli/updatecheck.h"

#include <fmt/core.h>

#include "cli/settings.h"
#include "cli/version.h"
#include "errs/error.h"
#include "selfupdate/selfupdate.h"
#include "selfupdate/updatecheck.h"

extern char** environ;

namespace cli {

namespace {

void spawnUpdateChild(const UpdateGate& g, const Environ& getenv, const Clock& now) {
  std::string console = resolveConsole("", getenv).addr;
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    if (kv.substr(0, kv.find('=')) != "HALVANE_NO_UPDATE_CHECK") env.emplace_back(kv);
  }
  // The child's own exit must not start another check.
  env.emplace_back("HALVANE_NO_UPDATE_CHECK=1");
  errs::Error err = errs::capture(
      [&] { selfupdate::spawnDetached(g.exe, {"self-update", "-background", "-console", console}, env); });
  if (err) selfupdate::appendUpdateLog(g.cacheDir, "could not start the background update: " + err.message(), now());
}

}  // namespace

UpdateGate updateCheckGate(const Environ& getenv, const Clock& now) {
  UpdateGate g;
  if (!getenv("HALVANE_NO_UPDATE_CHECK").empty()) return g;
  if (isDevBuild()) return g;
  cliConfig cfg = loadConfigLenient(getenv);
  if (!cfg.AutoUpdate || !*cfg.AutoUpdate) return g;
  std::string cache;
  (void)errs::capture([&] { cache = selfupdate::cacheDir(getenv); });
  if (cache.empty()) return g;
  std::string exe;
  if (errs::capture([&] { exe = selfupdate::resolveExecutable(); })) return g;
  if (selfupdate::managedBy(exe, cache)) return g;
  g.cacheDir = cache;
  g.exe = exe;
  g.due = selfupdate::updateCheckDue(cache, now());
  return g;
}

void maybeSpawnUpdateCheck(const Environ& getenv, const Clock& now) {
  try {
    UpdateGate g = updateCheckGate(getenv, now);
    if (!g.due) return;
    // The stamp goes first: a check that fails or hangs is not retried for
    // another day.
    if (errs::capture([&] { selfupdate::touchUpdateStamp(g.cacheDir, now()); })) return;
    spawnUpdateChild(g, getenv, now);
  } catch (...) {
    // Nothing here may change what the user's command did.
  }
}

}  // namespace cli
