// config: show the resolved settings and where each came from; set the two
// stored ones.
#include <fmt/core.h>

#include "cli/command.h"
#include "cli/output.h"
#include "cli/plainhttp.h"
#include "cli/settings.h"
#include "fsys/fsys.h"
#include "strs/strs.h"
#include "urlx/url.h"

namespace cli {

namespace {

// Starts a continuation line, so that it sits under the value above it: "config file" is 11
// characters plus two spaces, and shorter labels are padded to match.
constexpr const char* kIndent = "             ";  // the 13-column label width

// Gathers the whole report first and writes it once at the end. A bad config file becomes a line
// of the report, so the other settings are still shown.
void showConfig(const Env& env) {
  std::string dir = configDir(env.getenv);
  std::string text = fmt::format("config file  {}\n", configPath(dir));
  // Stays empty when loading fails, which the auto-update lines below have to allow for.
  std::optional<cliConfig> cfg;
  errs::Error err = errs::capture([&] { cfg = loadConfig(dir); });
  if (err) text += fmt::format("{}(unreadable, so it is being ignored: {})\n", kIndent, err.message());

  ConsoleChoice console = resolveConsole("", env.getenv);
  text += fmt::format("console      {} ({})\n", console.addr, console.source);
  if (urlx::hasUserInfo(console.addr)) {
    text += fmt::format("{}(refused: a Console URL must not carry a user name or password)\n", kIndent);
  }

  // The setting has three states: on, off and never chosen. Both optionals are tested before the
  // value is read; an unreadable file ends up in the last branch with "not set".
  if (cfg && cfg->AutoUpdate && *cfg->AutoUpdate) {
    text += "auto-update  on (checks once a day, updates in the background)\n";
  } else if (cfg && cfg->AutoUpdate) {
    text += "auto-update  off\n";
  } else {
    text += fmt::format("auto-update  off (not set; `{0} setup` asks, or `{0} config set auto-update on`)\n", prog());
  }
  // Being non-empty is what counts, so a value of 0 also brings up this line.
  if (!env.getenv("HALVANE_NO_UPDATE_CHECK").empty()) {
    text += fmt::format("{}HALVANE_NO_UPDATE_CHECK is set, so no check runs in this environment\n", kIndent);
  }

  // Only the source of the token is printed, not its value. Once some token is known to exist, the
  // variables are tried in turn, and what is left must be the stored file.
  if (resolveToken(env.getenv).empty()) {
    text += fmt::format("token        none (run `{} login`)\n", prog());
  } else if (!env.getenv("HALVANE_TOKEN").empty()) {
    text += "token        set (env HALVANE_TOKEN)\n";
  } else if (!env.getenv("CONSOLE_TOKEN").empty()) {
    text += "token        set (env CONSOLE_TOKEN)\n";
  } else {
    text += fmt::format("token        stored in {}\n", tokenPath(dir));
  }
  writeOut(env.out, text);
}

// Loads the stored settings, changes one field and saves them all, so setting the Console leaves
// auto-update as it was.
void setConfig(const Env& env, const std::string& key, const std::string& value) {
  std::string dir = configDir(env.getenv);
  cliConfig cfg;
  // A broken file is never overwritten: the user decides what to keep.
  if (errs::Error e = errs::capture([&] { cfg = loadConfig(dir); })) {
    errs::raise(errs::Error::wrap(e.message() + ": fix or delete that file, then retry", e));
  }
  if (key == "console") {
    // The result of the validation is what gets stored and echoed, not the word as typed.
    cfg.Console = validateConsoleURL(value);
    saveConfig(dir, cfg);
    std::string text = fmt::format("console = {}\n", cfg.Console);
    // The note appears only when the variable differs from the new value; when they are equal, it
    // makes no difference which one wins.
    if (std::string fromEnv = env.getenv("HALVANE_CONSOLE"); !fromEnv.empty() && fromEnv != cfg.Console) {
      text += fmt::format("note: HALVANE_CONSOLE={} is set in this environment and still wins\n", fromEnv);
    }
    writeOut(env.out, text);
    // The warning goes to the error stream, so standard output holds just the result.
    if (std::string w = plainHTTPConsoleWarning(cfg.Console); !w.empty()) env.err << w << "\n" << std::flush;
    return;
  }
  if (key == "auto-update" || key == "auto_update") {
    bool on = parseOnOff(value);
    cfg.AutoUpdate = on;
    saveConfig(dir, cfg);
    writeOut(env.out, fmt::format("auto-update = {}\n", on ? "on" : "off"));
    return;
  }
  errs::raisef("unknown setting {}: known settings are console and auto-update", strs::quote(key));
}

void run(Env& env, Options& o) {
  const auto& a = o.args;
  if (a.empty()) return showConfig(env);
  if (a[0] == "-h" || a[0] == "help" || a[0] == "--help") {
    writeOut(env.out,
             fmt::format("usage: {0} config [set console URL | set auto-update on|off]\n"
                         "\n"
                         "With no arguments, prints the resolved settings and where each value came from.\n"
                         "Settings live in config.json next to the token that `{0} login` stores.\n"
                         "HALVANE_CONSOLE, when set, still wins over the stored Console.\n",
                         prog()));
    return;
  }
  if (a[0] == "set") {
    // "set" is itself a[0], so key and value need three words: `config set console` has two and
    // stops here, before a[2] is read.
    if (a.size() < 3) errs::raisef("usage: {} config set console URL | set auto-update on|off", prog());
    return setConfig(env, a[1], a[2]);
  }
  errs::raisef("unknown config subcommand {}: try `{} config` or `{} config set`", strs::quote(a[0]), prog(), prog());
}

}  // namespace

const Command& cmdConfig() {
  static const Command c = command<Options>(
      {.words = {"config"},
       .local = true,
       .args = Args::Raw,
       .rows = {{"config", {"show the resolved settings; config set console URL |", "config set auto-update on|off"}}}},
      run);
  return c;
}

}  // namespace cli
