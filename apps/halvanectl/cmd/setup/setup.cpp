// setup: wires this workstation up in five steps (Console, PATH, automatic
// updates, login, agent hosts). Each step reports ok, changed or skipped;
// one that finds everything correct writes nothing, so it is safe to re-run.
#include <fmt/core.h>

#include "agenthost/agenthost.h"
#include "apiclient/call.h"
#include "apiclient/errors.h"
#include "apiclient/topology.h"
#include "cli/command.h"
#include "cli/plainhttp.h"
#include "cli/settings.h"
#include "cli/version.h"
#include "selfupdate/selfupdate.h"
#include "selfupdate/updatecheck.h"
#include "setup_path.h"
#include "strs/strs.h"
#include "term/prompter.h"

namespace cli {

namespace {

using agenthost::stepState;

// The three strings default to empty, which means "not given": the step that uses each one then
// falls back to what is stored, to a question or to a default.
struct Opts : Options {
  std::string console, token, autoUpdate;
  bool yes = false, noAgents = false;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&console, "console", "",
                 std::string("Console URL (default: the Console already configured, or ") + kProductionConsole + ")");
    fs.stringVar(&token, "token", "", "the hvt_ API token to store; omit to be asked for it");
    fs.boolVar(&yes, "yes", false, "accept every default without asking (non-interactive)");
    fs.boolVar(&noAgents, "no-agents", false, "do not touch any AI agent host's configuration");
    fs.stringVar(&autoUpdate, "auto-update", "",
                 "on|off: keep this CLI updated in the background (default: ask, and on when not asked)");
  }
};

// Carries what the steps share. The order in run matters: console() sets addr, which login() and
// agents() use, and autoUpdate() reloads the file console() may have just saved. The references
// belong to run and must outlive this object.
struct Setup {
  Env& env;
  Opts& o;
  term::prompter& p;
  std::string dir;   // configuration directory
  std::string addr;  // the validated Console
  std::vector<std::string> done{};  // the steps (and agent hosts) finished

  // Prints without recording anything in done. The name is padded to 13 columns and the state to
  // 7, so the details line up; the flush shows each result before the next request or question can
  // block.
  void line(int n, const char* name, stepState s, const std::string& detail) const {
    env.out << fmt::format("{}. {:<13} {:<7} {}\n", n, name, agenthost::toString(s), detail);
    env.out.flush();
  }
  // The name is recorded whatever the state, so a skipped step also counts as finished in the
  // interruption message.
  void step(int n, const char* name, stepState s, const std::string& detail) {
    line(n, name, s, detail);
    done.push_back(name);
  }

  // An interrupt ends setup at the next step boundary: nothing more is
  // asked, run or written, and the error says how far it got.
  errs::Error interruption() const {
    // With Console and PATH in done, the message begins "setup interrupted after Console, PATH;
    // nothing more was written".
    std::string so = done.empty() ? "before any step was finished" : "after " + strs::join(done, ", ");
    // The context's own error is wrapped, so the cause stays attached to the message.
    return errs::Error::wrap(
        fmt::format("setup interrupted {}; nothing more was written: run setup again to finish", so), env.ctx.err());
  }
  void checkpoint() const {
    if (env.ctx.done()) errs::raise(interruption());
  }
  void say(const std::string& s) const {
    env.out << s;
    env.out.flush();
  }

  // Settles which Console to use, validates it and stores it. A failure here is thrown and ends
  // setup, unlike in the later steps, because login and the agent hosts have nothing to work with
  // until addr is valid.
  void console() {
    ConsoleChoice ch = resolveConsole(o.console, env.getenv);
    std::string candidate = ch.addr;
    // Only when no Console was named anywhere is there a question; an address from the flag, the
    // environment or the stored settings is taken without asking.
    if (ch.source == kSourceDefault) {
      candidate = kProductionConsole;
      // With -yes or without a terminal the production Console stands.
      if (p.interactive() && !o.yes) candidate = p.line("Which Console?", candidate);
    }
    // Captured only to put the rejected address in front of the reason; the error is raised again.
    if (errs::Error err = errs::capture([&] { addr = validateConsoleURL(candidate); })) {
      errs::raise(errs::Error::wrap(fmt::format("console {}: {}", strs::quote(candidate), err.message()), err));
    }
    // Asking for the published version is optional: if the request fails, pub stays empty, and
    // that costs no more than the version in the step line and a note below.
    std::optional<selfupdate::Published> pub;
    (void)errs::capture([&] {
      pub = selfupdate::fetchPublishedVersion(env.ctx, apiclient::DistAPI(addr, version()));
    });
    // The capture above also swallows a request cut short by an interrupt, so the context is
    // checked here before the configuration is written.
    checkpoint();
    cliConfig cfg;
    // The whole configuration is loaded so that changing one field keeps the others. A file that
    // cannot be loaded ends setup, since saving over it would lose what it holds.
    if (errs::Error err = errs::capture([&] { cfg = loadConfig(dir); })) {
      errs::raise(errs::Error::wrap(err.message() + ": fix or delete that file, then re-run setup", err));
    }
    stepState s = stepState::ok;
    // Saving only on a difference is what makes a second run report ok and write nothing.
    if (cfg.Console != addr) {
      cfg.Console = addr;
      saveConfig(dir, cfg);
      s = stepState::changed;
    }
    step(1, "Console", s, pub ? fmt::format("{} (publishes {})", addr, pub->text) : addr);
    if (std::string w = plainHTTPConsoleWarning(addr); !w.empty()) say("   " + w + "\n");
    if (!pub) {
      say(fmt::format("   note: {} does not serve /dist/version.txt, so `{} self-update` will have nothing to update "
                      "from\n",
                      addr, prog()));
    }
    if (ch.source == kSourceEnv && env.getenv("HALVANE_CONSOLE") != addr) {
      say("   note: HALVANE_CONSOLE is set in this environment and wins over the stored value\n");
    }
  }

  void path() {
    std::string exe;
    // Not knowing the executable's path skips this step only; the steps after it still run.
    if (errs::Error err = errs::capture([&] { exe = selfupdate::resolveExecutable(); })) {
      return step(2, "PATH", stepState::skipped, err.message());
    }
    // The question is passed in as a callback, so setupPATHFor decides whether to ask at all; yes
    // is the default answer.
    PathOutcome r = setupPATHFor(exe, env.getenv, [&](const std::string& q) { return p.yesNo(q, true); });
    step(2, "PATH", r.state, r.detail);
  }

  // The choice comes from -auto-update first, then from a question, then from the stored value.
  // Every failure to load or save is reported as skipped and does not stop setup.
  void autoUpdate() {
    cliConfig cfg;
    if (errs::Error err = errs::capture([&] { cfg = loadConfig(dir); })) {
      return step(3, "auto-update", stepState::skipped, err.message());
    }
    bool want;
    if (!o.autoUpdate.empty()) {
      // run has already parsed this value once, so a bad one does not get this far.
      want = parseOnOff(o.autoUpdate);
    } else if (!cfg.AutoUpdate || p.interactive()) {
      // Reached when nothing is stored or when somebody can answer, so an interactive re-run asks
      // again even if a choice exists.
      want = p.yesNo("Keep halvanectl updated automatically (a daily check, updated in the background)?", true);
    } else {
      // Safe to dereference: an empty AutoUpdate has already taken the branch above.
      want = *cfg.AutoUpdate;
    }
    // Turning updates on is pointless for an executable that something else manages, so the reason
    // is reported and the step ends before the setting is written. Turning them off needs no such
    // check.
    if (want) {
      std::string exe, cache;
      (void)errs::capture([&] { cache = selfupdate::cacheDir(env.getenv); });
      // If the executable cannot be resolved, the check is passed over and the choice is still
      // stored.
      if (!errs::capture([&] { exe = selfupdate::resolveExecutable(); })) {
        if (auto why = selfupdate::managedBy(exe, cache)) return step(3, "auto-update", stepState::skipped, *why);
      }
    }
    stepState s = stepState::ok;
    // Unset is not the same as off: a first "off" is stored and reported as changed, and the next
    // run finds it equal and reports ok.
    if (!cfg.AutoUpdate || *cfg.AutoUpdate != want) {
      cfg.AutoUpdate = want;
      if (errs::Error err = errs::capture([&] { saveConfig(dir, cfg); })) {
        return step(3, "auto-update", stepState::skipped, err.message());
      }
      s = stepState::changed;
    }
    step(3, "auto-update", s,
         want ? "on (checked once a day; HALVANE_NO_UPDATE_CHECK disables it)"
              : fmt::format("off (run `{} self-update` yourself)", prog()));
  }

  // Tries the token on a real request and stores it only if that succeeds, so a rejected one never
  // replaces a token that works. Failures are thrown, with a message that login() can print as it
  // is.
  void verifyAndStore(const std::string& token) const {
    apiclient::Client client = apiclient::New(addr, token);
    errs::Error err =
        errs::capture([&] { (void)apiclient::get<apiclient::Topology>(client, env.ctx, "/api/v1/topology"); });
    // A refusal by the Console is kept apart from other errors, which say only that the token
    // could not be checked, not that it is wrong.
    if (err && errs::is(err, apiclient::ErrUnauthorized)) errs::raisef("that token is not valid for {}", addr);
    if (err) {
      errs::raise(errs::Error::wrap(fmt::format("could not verify the token against {}: {}", addr, err.message()), err));
    }
    storeToken(dir, token);
  }

  // Whether a working token exists afterwards.
  bool login() {
    // A token given by flag is final: if it fails, the step is skipped without trying the stored
    // one or asking. The value is trimmed first, so a flag holding only spaces counts as not
    // given.
    if (std::string t(strs::trim(o.token)); !t.empty()) {
      if (errs::Error err = errs::capture([&] { verifyAndStore(t); })) {
        step(4, "login", stepState::skipped, err.message());
        return false;
      }
      step(4, "login", stepState::changed, "stored a token for " + addr);
      return true;
    }
    // An existing token is only tried out, not stored again, so this path reports ok and writes
    // nothing.
    if (std::string t = resolveToken(env.getenv); !t.empty()) {
      apiclient::Client client = apiclient::New(addr, t);
      errs::Error err =
          errs::capture([&] { (void)apiclient::get<apiclient::Topology>(client, env.ctx, "/api/v1/topology"); });
      if (!err) {
        step(4, "login", stepState::ok, "already logged in to " + addr);
        return true;
      }
      // Only a refusal leads on to asking for a new token. Any other error, such as an unreachable
      // Console, proves nothing against the stored one, so the step ends here.
      if (!errs::is(err, apiclient::ErrUnauthorized)) {
        step(4, "login", stepState::skipped,
             fmt::format("could not check the stored token against {}: {}", addr, err.message()));
        return false;
      }
      say(fmt::format("   the stored token is not valid for {}, so a new one is needed\n", addr));
    }
    // There is nobody to paste a token, so the step says how to supply one instead of waiting.
    if (!p.interactive()) {
      step(4, "login", stepState::skipped,
           fmt::format("no token: run `{} login -token hvt_...`, or pass -token to setup (mint one at {}, Settings > "
                       "API tokens)",
                       prog(), addr));
      return false;
    }
    say(fmt::format("   mint an API token at {} -> Settings > API tokens\n", addr));
    // Only tokens that fail verification use up the three attempts; an empty answer or a failed
    // prompt ends the step at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string t;
      if (errs::Error err = errs::capture([&] { t = p.secret("Paste the hvt_ token (it will not be echoed):"); })) {
        step(4, "login", stepState::skipped, err.message());
        return false;
      }
      if (t.empty()) {
        step(4, "login", stepState::skipped, fmt::format("no token given; run `{} login` later", prog()));
        return false;
      }
      if (errs::Error err = errs::capture([&] { verifyAndStore(t); })) {
        // Printed with say and not step, because the login step must be recorded once, by
        // whichever return ends it.
        say(fmt::format("   {}\n", err.message()));
        continue;
      }
      step(4, "login", stepState::changed, "stored a token for " + addr);
      return true;
    }
    step(4, "login", stepState::skipped, fmt::format("gave up after 3 attempts; run `{} login` later", prog()));
    return false;
  }

  // The names of the hosts configured, whatever their state.
  std::vector<std::string> agents() {
    if (o.noAgents) {
      step(5, "agent hosts", stepState::skipped, "-no-agents");
      return {};
    }
    std::string exe;
    // The path goes into the environment handed to every host, so without it no host is
    // configured.
    if (errs::Error err = errs::capture([&] { exe = selfupdate::resolveExecutable(); })) {
      step(5, "agent hosts", stepState::skipped, err.message());
      return {};
    }
    line(5, "agent hosts", stepState::ok, "");  // finished host by host, below
    agenthost::hostEnv he{addr, exe, env.out, env.getenv, env.ctx};
    std::vector<std::string> configured;
    for (const auto& h : agenthost::agentHostRegistry()) {
      // Checked before each host, so an interrupt leaves the remaining ones untouched.
      checkpoint();
      auto [installed, why] = h->Detect(env.getenv);
      if (!installed) {
        say(fmt::format("   {:<16} {:<7} {}\n", h->Name(), "skipped", why));
        continue;
      }
      agenthost::Configured c;
      if (errs::Error err = errs::capture([&] { c = h->Configure(he); })) {
        // The failure may be the interrupt itself; in that case setup ends here and does not list
        // the host as skipped. Any other failure affects this host alone, and the loop goes on.
        checkpoint();
        say(fmt::format("   {:<16} {:<7} {}\n", h->Name(), "skipped", err.message()));
        continue;
      }
      say(fmt::format("   {:<16} {:<7} {}\n", h->Name(), agenthost::toString(c.state), c.detail));
      configured.push_back(h->Name());
      // The host's own name is recorded in place of "agent hosts", so an interruption message
      // tells exactly which ones were done.
      done.push_back(h->Name());
    }
    return configured;
  }
};

void run(Env& env, Opts& o) {
  if (!o.args.empty()) errs::raisef("setup takes no positional arguments (got {})", strs::quote(o.args[0]));
  // Parsed here only to reject a bad value early; otherwise it would surface in the third step,
  // after the Console had been saved.
  if (!o.autoUpdate.empty()) {
    if (errs::Error err = errs::capture([&] { (void)parseOnOff(o.autoUpdate); })) {
      errs::raise(errs::Error::wrap("-auto-update: " + err.message(), err));
    }
  }
  term::prompter p = term::newPrompter(o.yes, env.ctx);
  // Closes the prompter on every way out, including a throw. It is declared after p, so it is
  // destroyed first, while p still exists.
  struct Closer {
    term::prompter& p;
    ~Closer() { p.Close(); }
  } closer{p};

  // Fields are set in the order they are declared; addr starts empty until console() fills it.
  Setup s{env, o, p, configDir(env.getenv), ""};
  s.say(fmt::format("halvanectl {}: setting up this workstation\n\n", version()));
  bool token = false;
  std::vector<std::string> hosts;
  // The steps run inside a capture so that an error can be weighed against the context afterwards.
  // The checkpoints between them are needed because most steps turn failures into a skipped line,
  // which would let an interrupted run carry on.
  errs::Error err = errs::capture([&] {
    s.console();
    s.checkpoint();
    s.path();
    s.checkpoint();
    s.autoUpdate();
    s.checkpoint();
    token = s.login();
    s.checkpoint();
    hosts = s.agents();
  });
  // A question or a request cut short by the interrupt ends up here too.
  if (err && env.ctx.done()) errs::raise(s.interruption());
  // An interrupt that arrives after the last step leaves err empty, so a completed setup still
  // prints its summary.
  if (err) errs::raise(err);

  std::string summary = "\n";
  // A login without a working token does not make the command fail; it only changes what the
  // summary tells the user to do next.
  if (!token) {
    summary += fmt::format(
        "Not finished: there is no working API token yet. Mint one at {} (Settings > API tokens), then run `{} "
        "login`.\n\n",
        s.addr, prog());
  }
  // Two hosts A and B give "Restart A and B to pick up the new configuration."; hosts found
  // already correct are named as well.
  if (!hosts.empty()) summary += fmt::format("Restart {} to pick up the new configuration.\n", strs::join(hosts, " and "));
  if (token) summary += fmt::format("Try it: ask your agent \"list my Halvane hosts\", or run `{} status`.\n", prog());
  s.say(summary);
}

}  // namespace

// Built once, on the first call, and kept for the life of the process.
const Command& cmdSetup() {
  static const Command c = command<Opts>(
      {.words = {"setup"},
       .local = true,
       .style = flags::Style::Exiting,
       .help = "usage: {0} setup [-console URL] [-token hvt_...] [-yes] [-no-agents]\n"
               "\n"
               "Wires this workstation up to Halvane:\n"
               "\n"
               "  1. remembers which Console to use, so no HALVANE_CONSOLE export is needed\n"
               "  2. puts the install directory on your PATH\n"
               "  3. turns on the daily background update check\n"
               "  4. stores an API token (`login`)\n"
               "  5. configures the AI agent hosts it finds (Claude Code, Claude Desktop)\n"
               "\n"
               "An agent host that speaks only HTTP (or several hosts sharing one server)\n"
               "is not configured here: run `{0} mcp -http 127.0.0.1:8765` and paste the\n"
               "configuration it prints (the URL and an Authorization header) into it.\n"
               "\n"
               "Safe to re-run: every step reports ok, changed or skipped, and a step that\n"
               "is already correct writes nothing at all.\n"
               "\n"
               "Prompts are read from the terminal, not stdin, so this works when piped\n"
               "from a `curl ... | sh` installer. With no terminal it takes every default\n"
               "and never waits.\n"
               "\n",
       .rows = {{"setup",
                 {"wire this workstation up: Console, token, PATH, automatic",
                  "updates and the MCP server in your agent hosts"}}}},
      run);
  return c;
}

}  // namespace cli
