// domain list: every claim with its state, as a table or as JSON.
#include <fmt/core.h>

#include "apiclient/domains.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cli/table.h"
#include "cmd/domain/domain.h"
#include "strs/strs.h"

namespace cli {

namespace {

// Prints the account's domain claims, fetched in one call, as a table or a JSON array. run either
// converts each Domain with domainJSONOf or builds a table row from the kind, state and detail
// helpers shared by the domain commands, with nodeColumn filling the NODE cell.
std::string nodeColumn(const apiclient::Domain& d) {
  if (!d.NodeDaemon.empty()) return d.NodeDaemon;
  // An empty host list on the global front means no restriction, hence "all web hosts"; alice/gw1
  // and alice/gw2 show as "alice/gw1,alice/gw2".
  if (d.Front == "global") return d.WebHosts.empty() ? "all web hosts" : strs::join(d.WebHosts, ",");
  return "-";
}

void run(Env& env, Options& o) {
  auto domains = apiclient::DomainsAPI(env.api()).Domains(env.ctx);
  if (o.json) {
    std::vector<domainJSON> out;
    out.reserve(domains.size());
    for (const auto& d : domains) out.push_back(domainJSONOf(d));
    return writeJSONValue(env.out, out);
  }
  Table tab(env.out, "DOMAIN\tKIND\tHOSTNAMES\tFRONT\tNODE\tSTATE\tDETAIL");
  for (const auto& d : domains) {
    // Seven cells, in the order of the headings above.
    tab.row({d.Domain, domainKind(d), std::to_string(d.Bindings.size()), d.Front, nodeColumn(d), domainStateText(d),
             domainDetail(d)});
  }
  tab.flush();
}

}  // namespace

const Command& cmdDomainList() {
  // Plain Options is enough, as the command adds no flags of its own.
  static const Command c = command<Options>({.words = {"domain", "list"},
                                             .style = flags::Style::Tolerant,
                                             .json = "print the machine-readable array instead of the table",
                                             .permanent = true,
                                             .rows = {{"domain list", {"list custom domains and their state"}}}},
                                            run);
  return c;
}

}  // namespace cli
