// domain hosts (alias bindings): the hostnames published on the account's
// domains and the app each reaches.
#include <fmt/core.h>

#include "apiclient/domains.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/table.h"
#include "cmd/domain/domain.h"
#include "names/hosts.h"

namespace cli {

namespace {

// Lists the hostnames bound to the account's domains, optionally narrowed to one domain and one
// target app, as a table or a JSON array. run settles on a single domain filter, normalises it,
// and passes it with the target to the Console call, so no filtering is done here. The bindings
// that come back are then written in one of the two forms.
struct Opts : Options {
  std::string domain, target;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&domain, "domain", "", "only hostnames under this domain");
    fs.stringVar(&target, "target", "", "only hostnames pointing at this app (username/daemon/app)");
  }
};

void run(Env& env, Opts& o) {
  refuseStrandedFlag("hosts", o.args, "<domain> -target user/daemon/app -json");
  std::string filter = o.domain;
  // The filter starts out as the -domain value, so the flag and a positional word count together:
  // "-domain a.example.com b.example.com" fails and names both. Repeating the same name is refused
  // too.
  for (const std::string& w : domainWords(o.args)) {
    if (!filter.empty()) domainArgError(fmt::format("a domain filter must be given at most once ({} and {})", filter, w));
    filter = w;
  }
  if (!filter.empty()) {
    // A filter that normalises to nothing (".") would list everything.
    filter = names::NormalizeDomainInput(filter);
    if (filter.empty()) domainArgError("usage: halvanectl domain hosts [-domain <domain>] [-target user/daemon/app] [-json]");
  }
  auto bindings = apiclient::DomainsAPI(env.api()).DomainBindings(env.ctx, filter, o.target);
  // Handled before the empty case, so a script gets JSON even when nothing is bound, not the
  // sentence meant for people.
  if (o.json) {
    std::vector<bindingJSON> out;
    out.reserve(bindings.size());
    for (const auto& b : bindings) out.push_back(bindingJSONOf(b));
    return writeJSONValue(env.out, out);
  }
  if (bindings.empty()) {
    return writeOut(env.out,
                    "no hostnames are bound. Point one at a service: halvanectl domain bind <host> -target "
                    "user/daemon/app\n");
  }
  // The tab-separated headings and the cells of each row are matched by position; a new column
  // needs both, in the same place.
  Table tab(env.out, "HOST\tTARGET\tDOMAIN\tSERVING\tBOT PROT\tURL");
  for (const auto& b : bindings) {
    tab.row({b.Host, b.Target, b.Domain, b.Serving ? "yes" : "no", b.BotProtection ? "on" : "OFF", orDash(b.URL)});
  }
  tab.flush();
}

constexpr const char* kHelp =
    "usage: {0} domain hosts [-domain <domain>] [-target user/daemon/app] [-json]\n"
    "\n"
    "Lists the hostnames bound to your domains and the app each one reaches: the\n"
    "Hostnames column of the Console's Domains page.\n"
    "\n"
    "examples:\n"
    "  {0} domain hosts\n"
    "  {0} domain hosts -domain '*.lab.example.com'\n"
    "  {0} domain hosts -target alice/vm1/web -json\n"
    "\n"
    DOMAIN_QUOTING_AND_FLAGS;

}  // namespace

const Command& cmdDomainHosts() {
  // Opts ties the two flags to run, and the alias makes "domain bindings" reach the same command.
  static const Command c =
      command<Opts>({.words = {"domain", "hosts"},
                     .aliases = {"bindings"},
                     .args = Args::Leading,
                     .style = flags::Style::Tolerant,
                     .json = "print the machine-readable array instead of the table",
                     .permanent = true,
                     .help = kHelp,
                     .rows = {{"domain hosts", {"list the hostnames bound under a domain (alias: bindings)"}}},
                     .complete = {{"-domain", "domains"}, {"-target", "apps"}}},
                    run);
  return c;
}

}  // namespace cli
