// domain bot-protection: switches the shared edge's browser check for one
// hostname.
#include <fmt/core.h>

#include "apiclient/domains.h"
#include "cli/answer.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cmd/domain/domain.h"
#include "strs/strs.h"

namespace cli {

namespace {

// There is no field for the switch: on or off is a plain word, which run picks out of args.
struct Opts : Options {
  std::string domain, label;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&domain, "domain", "", "the domain or hostname; the positional form is preferred");
    fs.stringVar(&label, "label", "", "under a wildcard domain: the single label to change");
  }
};

// Takes the switch out of the words, then finds the hostname from the rest with the same helpers
// as domain bind.
void run(Env& env, Opts& o) {
  refuseStrandedFlag("bot-protection", o.args, "<host> on|off -label <name> -json");
  std::string sw;
  std::vector<std::string> rest;
  // The switch may stand anywhere and in any case. It must be removed before bindWords, which
  // takes a word without a dot for a label: in `'*.lab.example.com' hooks OFF`, sw becomes "off"
  // and rest keeps the zone and hooks. A label that is itself called on or off therefore has to be
  // given with -label.
  for (const std::string& w : o.args) {
    std::string lower = strs::toLower(w);
    if (lower != "on" && lower != "off") {
      rest.push_back(w);
      continue;
    }
    // A repeat is refused even when both words agree, as in `on on`.
    if (!sw.empty()) domainArgError(fmt::format("say on or off exactly once (got {} and {})", sw, lower));
    sw = lower;
  }
  // There is no default and no toggling, so a forgotten switch changes nothing.
  if (sw.empty()) {
    domainArgError("say whether the bot protection is on or off:\n  halvanectl domain bot-protection api.example.com off");
  }
  BindWords w = bindWords("bot-protection", rest, o.domain, o.label);
  checkDomainShape("bot-protection", w.name, env.err);
  std::string host = bindHost("bot-protection", w.name, w.label);
  apiclient::DomainBinding b;
  // By now sw is either "on" or "off", so the comparison gives the wanted state directly.
  errs::Error err = errs::capture(
      [&] { b = apiclient::DomainsAPI(env.api()).SetDomainBotProtection(env.ctx, host, sw == "on"); });
  // The switch belongs to an existing binding, so "not found" means the same as it does for unbind
  // and gets the same advice.
  if (err) errs::raise(unbindHint(err, host));
  // Only the host is required, as neither of the messages below prints a target.
  requireAnswer({{"binding.host", !b.Host.empty()}});
  if (o.json) return writeJSONValue(env.out, bindingJSONOf(b));
  // Reports the state in the Console's answer and not the word that was typed.
  if (b.BotProtection) {
    writeOut(env.out, fmt::format("bot protection on: {} is served behind the Halvane browser check\n", b.Host));
  } else {
    writeOut(env.out, fmt::format("bot protection off: {} is served directly, with no browser check\n"
                                  "  this hostname only. Anything published on a halvane hostname keeps the check.\n",
                                  b.Host));
  }
}

// The examples show the ways to name a host that bindWords accepts; the closing macro has to be a
// string literal to be joined on.
constexpr const char* kHelp =
    "usage: {0} domain bot-protection <host> on|off\n"
    "       {0} domain bot-protection '*.zone' -label <name> on|off\n"
    "\n"
    "Switches the Halvane browser check for one hostname. With it on, the shared\n"
    "edge makes a visitor's browser pass a check before it proxies the request:\n"
    "that stops scanners, and also every client that is not a browser (curl,\n"
    "webhooks, API consumers, uptime probes), which get status 403 and a\n"
    "verification page. Turning it off is how an API or a webhook receiver is\n"
    "published on a name you own.\n"
    "\n"
    "It applies to the named hostname only. The app's own hostname on the\n"
    "platform's shared domain is always protected and cannot be exempted.\n"
    "\n"
    "examples:\n"
    "  {0} domain bot-protection api.example.com off\n"
    "  {0} domain bot-protection '*.lab.example.com' -label hooks off\n"
    "  {0} domain bot-protection hooks.lab.example.com on\n"
    "\n"
    DOMAIN_QUOTING_AND_FLAGS;

}  // namespace

// Completes from "hostnames", the names already bound, where domain bind offers "domains".
const Command& cmdDomainBotProtection() {
  static const Command c =
      command<Opts>({.words = {"domain", "bot-protection"},
                     .args = Args::Leading,
                     .style = flags::Style::Tolerant,
                     .json = "print the machine-readable binding instead of the one line",
                     .permanent = true,
                     .help = kHelp,
                     .rows = {{"domain bot-protection", {"switch one hostname's bot protection on or off"}}},
                     .complete = {{"1", "hostnames"}, {"2", "on|off"}, {"-domain", "hostnames"}}},
                    run);
  return c;
}

}  // namespace cli
