// domain unbind: stops one hostname serving; the domain and every other
// hostname stay as they are.
#include <fmt/core.h>

#include "apiclient/domains.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cmd/domain/domain.h"

namespace cli {

namespace {

// Takes one hostname out of service and then tells the user what remains of the domain above it.
// run turns the words and flags into a single host, sends the unbind, and prints the confirmation
// before it looks up the parent. That later lookup is only informative: it can add lines to the
// output but cannot turn a completed unbind into a failure.
struct Opts : Options {
  std::string domain, label;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&domain, "domain", "", "the domain or hostname; the positional form is preferred");
    fs.stringVar(&label, "label", "", "under a wildcard domain: the single label to stop serving");
  }
};

// Says what is left of the parent domain; a failed lookup says nothing,
// since the unbind itself succeeded.
void printUnbindParent(Env& env, const std::string& host) {
  std::vector<apiclient::Domain> domains;
  // capture yields an error when the call fails, and the early return then drops the note. Letting
  // the failure escape would give an error exit to a command whose work is done.
  if (errs::capture([&] { domains = apiclient::DomainsAPI(env.api()).Domains(env.ctx); })) return;
  const apiclient::Domain* parent = coveringDomain(domains, host);
  // With no listed domain covering the host there is nothing to say about a parent.
  if (!parent) return;
  std::string text = fmt::format("  the domain {} is untouched and still yours.\n", parent->Domain);
  // A domain with a Target of its own still answers for names without a binding. After unbinding
  // api.lab.example.com under such a wildcard, that name falls back to the Target, so the plain
  // "unbound" line alone would mislead.
  if (!parent->Target.empty()) {
    text += fmt::format(
        "  NOTE: {} still serves every uncovered name under it through its legacy catch-all (-> {}),\n"
        "        so {} is still being served and can still be issued a certificate.\n"
        "        Unbinding did not take it out of service; retiring the catch-all is what does\n"
        "        (docs/custom-domains.md, \"Legacy wildcard catch-all\").\n",
        parent->Domain, parent->Target, host);
  }
  writeOut(env.out, text);
}

void run(Env& env, Opts& o) {
  refuseStrandedFlag("unbind", o.args, "<host> -label <name>");
  BindWords w = bindWords("unbind", o.args, o.domain, o.label);
  checkDomainShape("unbind", w.name, env.err);
  // Name and label are folded into one full hostname here; the request, the error hint, the
  // confirmation and the parent lookup all use this same value.
  std::string host = bindHost("unbind", w.name, w.label);
  errs::Error err = errs::capture([&] { apiclient::DomainsAPI(env.api()).UnbindDomain(env.ctx, host); });
  if (err) errs::raise(unbindHint(err, host));
  writeOut(env.out, fmt::format("unbound: {}\n", host));
  // Comes after the confirmation has been written, so the user sees the result whatever the second
  // request does.
  printUnbindParent(env, host);
}

constexpr const char* kHelp =
    "usage: {0} domain unbind <host>\n"
    "       {0} domain unbind '*.zone' -label <name>\n"
    "\n"
    "Stops one hostname serving. The domain and every other hostname on it keep\n"
    "working, and the hostname can be bound again at any time.\n"
    "\n"
    "examples:\n"
    "  {0} domain unbind blog.example.com\n"
    "  {0} domain unbind '*.lab.example.com' -label api\n"
    "  {0} domain unbind api.lab.example.com    (the same)\n"
    "\n"
    DOMAIN_QUOTING_AND_FLAGS;

}  // namespace

const Command& cmdDomainUnbind() {
  static const Command c = command<Opts>({.words = {"domain", "unbind"},
                                          .args = Args::Leading,
                                          .style = flags::Style::Tolerant,
                                          .permanent = true,
                                          .help = kHelp,
                                          .rows = {{"domain unbind", {"remove a hostname's route"}}},
                                          .complete = {{"1", "hostnames"}, {"-domain", "hostnames"}}},
                                         run);
  return c;
}

}  // namespace cli
