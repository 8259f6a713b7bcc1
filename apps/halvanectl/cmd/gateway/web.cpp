// gateway web: the web option of gateway hosts and the sites they serve.
#include <fmt/core.h>

#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/listing.h"
#include "cli/jsonlist.h"
#include "cli/table.h"
#include "strs/strs.h"
#include "timefmt/timefmt.h"

namespace cli {

namespace {

// A host's web option as the Console reports it.
struct hostWeb {
  // Filled by position in run, so the order of the fields must match the initializer there.
  std::string Daemon;
  bool WebOff = false;
  std::string WebError;
  std::vector<apiclient::WebSite> WebSites;
  static auto jsonFields() {
    using F = jsonio::Fields<hostWeb>;
    return std::make_tuple(F::req("daemon", &hostWeb::Daemon), F::omit("web_off", &hostWeb::WebOff),
                           F::omit("web_error", &hostWeb::WebError), F::req("web_sites", &hostWeb::WebSites));
  }
};

// The JSON and the table cover the same hosts: those switched off, those with a web error and
// those with sites. A host with none of these is left out even when it was named, which differs
// from gateway proxy.
void run(Env& env, Options& o) {
  std::string only = o.args.empty() ? "" : o.args[0];
  apiclient::InventoryAPI api(env.api());
  if (o.json) {
    // The hosts the table has rows for.
    JSONList list;
    api.TopologyEach(env.ctx, [&](const apiclient::Daemon& d) {
      if (!only.empty() && d.Name != only) return;
      // One element per host, whereas the table can give a host several rows.
      if (d.WebOff || !d.WebError.empty() || !d.WebSites.empty()) {
        list.add(hostWeb{d.Name, d.WebOff, d.WebError, d.WebSites});
      }
    });
    return list.write(env.out);
  }
  Table tab(env.out, "DAEMON\tHOST\tSTATE\tEXPIRES\tISSUER\tRECIPIENTS\tDETAIL");
  api.TopologyEach(env.ctx, [&](const apiclient::Daemon& d) {
    if (!only.empty() && d.Name != only) return;
    // No return here: the three checks are independent, so a host that is off can still show its
    // error and its sites in the rows after this one.
    if (d.WebOff) {
      tab.row({d.Name, "-", "off", "-", "-", "-", fmt::format("switched off from the Console (gateway web on {})", d.Name)});
    }
    // A fault of the web option as a whole gets its own row, with a dash for the host name,
    // because it belongs to no single site.
    if (!d.WebError.empty()) tab.row({d.Name, "-", "not serving", "-", "-", "-", d.WebError});
    for (const auto& s : d.WebSites) {
      // A site's own error wins over its traffic figures.
      std::string detail = !s.Error.empty() ? s.Error : orDash(flowsAndBytes(s.Stats));
      // A NotAfter of zero or less counts as no expiry date and prints a dash, not a date at the
      // epoch. Recipients a and b share one cell as "a,b".
      tab.row({d.Name, s.Host, s.State, s.NotAfter > 0 ? timefmt::utcDate(s.NotAfter) : "-", s.Issuer ? "yes" : "-",
               orDash(strs::join(s.Recipients, ",")), detail});
    }
  });
  // Ends the table once the walk is over.
  tab.flush();
}

}  // namespace

const Command& cmdGatewayWeb() {
  static const Command c = command<Options>(
      {.words = {"gateway", "web"},
       .args = Args::Raw,
       .json = "print each host's web option and sites as a machine-readable array instead of the table",
       .rows = {{"gateway web", {"show the web option of gateway hosts and their sites"}}},
       .complete = {{"1", "hosts"}}},
      run);
  return c;
}

}  // namespace cli
