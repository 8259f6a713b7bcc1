// gateway web: the web option of gateway hosts and the sites they serve.
#include <fmt/core.h>

#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/listing.h"
#include "cli/table.h"
#include "strs/strs.h"
#include "timefmt/timefmt.h"

namespace cli {

namespace {

void run(Env& env, Options& o) {
  std::string only = o.args.empty() ? "" : o.args[0];
  apiclient::Topology t = apiclient::InventoryAPI(env.api()).Topology(env.ctx);
  Table tab(env.out, "DAEMON\tHOST\tSTATE\tEXPIRES\tISSUER\tRECIPIENTS\tDETAIL");
  for (const auto& d : t.Daemons) {
    if (!only.empty() && d.Name != only) continue;
    if (d.WebOff) {
      tab.row({d.Name, "-", "off", "-", "-", "-", fmt::format("switched off from the Console (gateway web on {})", d.Name)});
    }
    if (!d.WebError.empty()) tab.row({d.Name, "-", "not serving", "-", "-", "-", d.WebError});
    for (const auto& s : d.WebSites) {
      std::string detail = !s.Error.empty() ? s.Error : orDash(flowsAndBytes(s.Stats));
      tab.row({d.Name, s.Host, s.State, s.NotAfter > 0 ? timefmt::utcDate(s.NotAfter) : "-", s.Issuer ? "yes" : "-",
               orDash(strs::join(s.Recipients, ",")), detail});
    }
  }
  tab.flush();
}

}  // namespace

const Command& cmdGatewayWeb() {
  static const Command c = command<Options>(
      {.words = {"gateway", "web"},
       .args = Args::Raw,
       .rows = {{"gateway web", {"show the web option of gateway hosts and their sites"}}},
       .complete = {{"1", "hosts"}}},
      run);
  return c;
}

}  // namespace cli
