// self-update: replace this executable with the version the Console
// publishes, after checking its digest; with -background, as the daily
// check's detached child, whose only output is one line of the update log.
#include <fmt/core.h>

#include <sstream>

#include "cli/command.h"
#include "cli/settings.h"
#include "cli/version.h"
#include "selfupdate/selfupdate.h"
#include "selfupdate/updatecheck.h"
#include "strs/strs.h"
#include "term/prompter.h"

namespace cli {

namespace {

// The platform's public web site, which serves the installer.
constexpr const char* kWebsite = "https://halvane.net";

struct Opts : Options {
  std::string console;
  bool check = false, yes = false, background = false;
  void bind(flags::FlagSet& fs, const Env& env) {
    fs.stringVar(&console, "console", resolveConsole("", env.getenv).addr,
                 "Console to update from (env HALVANE_CONSOLE, or `" + prog() + " config set console`)");
    fs.boolVar(&check, "check", false, "report the published version and exit without changing anything");
    fs.boolVar(&yes, "yes", false, "do not ask for confirmation");
    fs.boolVar(&background, "background", false,
               "spawned by the daily check: never prompt, log to the cache dir instead of stdout");
  }
};

void run(Env& env, Opts& o) {
  if (!o.args.empty()) errs::raise("self-update takes no positional arguments");
  std::string cache;
  (void)errs::capture([&] { cache = selfupdate::cacheDir(env.getenv); });
  auto update = [&](std::ostream& out) {
    // A user name or password in the address would ride along as credentials
    // the distribution tree never asked for.
    std::string console = resolveConsole(o.console, env.getenv).addr;
    refuseUserInfo(console, o.isSet("console") ? kSourceFlag : resolveConsole("", env.getenv).source);
    selfupdate::runSelfUpdate(
        env.ctx, selfupdate::Request{.out = out,
                                     .console = console,
                                     .exe = selfupdate::resolveExecutable(),
                                     .current = version(),
                                     .check = o.check,
                                     .yes = o.yes,
                                     .background = o.background,
                                     .cacheDir = cache,
                                     .website = kWebsite,
                                     .prog = prog(),
                                     .confirm = [&env](const std::string& q) { return term::confirm(q, true, env.ctx); }});
  };
  if (!o.background) return update(env.out);

  // Nobody is watching a background run: whatever happens goes to the log,
  // and the run itself always succeeds.
  if (cache.empty()) return;
  std::ostringstream buf;
  errs::Error err = errs::capture([&] { update(buf); });
  selfupdate::appendUpdateLog(cache, err ? err.message() : std::string(strs::trim(buf.str())), env.now());
}

}  // namespace

const Command& cmdSelfUpdate() {
  static const Command c = command<Opts>(
      {.words = {"self-update"},
       .local = true,
       .style = flags::Style::Exiting,
       .help = "usage: {0} self-update [-check] [-console URL] [-yes]\n"
               "\n"
               "Replaces this binary with the version the Console publishes under /dist,\n"
               "verifying its sha256 against that release's manifest before the swap.\n"
               "\n"
               "This updates the CLI on THIS machine only. The fleet of daemons is a\n"
               "separate, explicit rollout: see `{0} update`.\n"
               "\n"
               "Refuses, with the command that will work instead, when this binary is\n"
               "managed by something else (Homebrew, Quillon.app, the npx shim) or its\n"
               "directory is not writable.\n"
               "\n",
       .rows = {{"self-update", {"replace this executable with the version the Console publishes"}}}},
      run);
  return c;
}

}  // namespace cli
