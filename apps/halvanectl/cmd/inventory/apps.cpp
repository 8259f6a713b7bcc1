// apps: every app of every host.
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/listing.h"
#include "cli/jsonlist.h"
#include "cli/table.h"

namespace cli {

namespace {

struct hostApp {
  std::string Daemon;
  apiclient::App App;
  static auto jsonFields() {
    using F = jsonio::Fields<hostApp>;
    return std::make_tuple(F::req("daemon", &hostApp::Daemon), F::req("app", &hostApp::App));
  }
};

void asJSON(Env& env) {
  JSONList list;
  apiclient::InventoryAPI(env.api()).TopologyApps(env.ctx, [&list](const std::string& daemon, const apiclient::App& a) {
    list.add(hostApp{daemon, a});
  });
  list.write(env.out);
}

void run(Env& env, Options& o) {
  if (o.json) return asJSON(env);
  Table tab(env.out, "DAEMON/APP\tPROTO\tLOCAL\tPUBLIC HOST\tNOTE");
  // Rows are made as the apps are decoded: an account with tens of
  // thousands of apps is never held as records. The cells' texts are
  // built in the same strings for every row.
  std::string name, local, note;
  apiclient::InventoryAPI(env.api()).TopologyApps(env.ctx, [&](const std::string& daemon, const apiclient::App& a) {
    name.assign(daemon).append("/").append(a.Name);
    note.assign("-");
    if (a.Kind == "proxy") {
      local.assign("\xe2\x86\x92 ").append(a.Upstream);
      if (!a.Error.empty()) note.assign("not served: ").append(a.Error);
    } else {
      appLocal(local, a);
    }
    tab.row({name, a.Protocol, local, a.PublicHost.empty() ? std::string_view("-") : a.PublicHost, note});
  });
  tab.flush();
}

}  // namespace

const Command& cmdApps() {
  static const Command c =
      command<Options>({.words = {"apps"},
                        .args = Args::Raw,
                        .json = "print each app with its host as a machine-readable array instead of the table",
                        .rows = {{"apps", {"list every app with its address and public hostname"}}}},
                       run);
  return c;
}

}  // namespace cli
