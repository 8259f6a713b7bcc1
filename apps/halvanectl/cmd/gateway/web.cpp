// gateway web: the web option of gateway hosts and the sites they serve.
#include <fmt/core.h>

#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/listing.h"
#include "cli/table.h"
#include "cmd/commands.h"
#include "strs/strs.h"
#include "timefmt/timefmt.h"

namespace cli {

void cmdGatewayWeb(Invocation& inv) {
  if (!inv.args.empty() && (inv.args[0] == "on" || inv.args[0] == "off")) return cmdGatewayWebSwitch(inv);
  std::string only = inv.args.empty() ? "" : inv.args[0];
  apiclient::Topology t = inv.api().Topology(inv.ctx);
  Table tab(inv.io.out, "DAEMON\tHOST\tSTATE\tEXPIRES\tISSUER\tRECIPIENTS\tDETAIL");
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

}  // namespace cli
