// Publications and their surroundings: exports, gateway publications,
// viewers, health-check overrides, service uptime and the default site.
#include <string>

#include "errs/error.h"
#include "routes.h"

namespace devconsole {

namespace {

// Sends only the Spec of each managed export; the bookkeeping kept beside it stays out of the
// reply. An account without exports yields an empty list.
Reply exports(Call& c) {
  std::vector<apiclient::Export> out;
  out.reserve(c.account.Exports.size());
  for (const auto& m : c.account.Exports) out.push_back(m.Spec);
  return c.list(out);
}

Reply gateways(Call& c) {
  std::vector<apiclient::Gateway> out;
  out.reserve(c.account.Gateways.size());
  // As with exports, the applied flag and status text stored next to the Spec are dropped.
  for (const auto& g : c.account.Gateways) out.push_back(g.Spec);
  return c.list(out);
}

// An absent or empty target lists every viewer; otherwise the match is on the exact target, and an
// unknown one gives an empty list, not an error.
Reply viewers(Call& c) {
  std::string target = c.param("target");
  std::vector<apiclient::AppViewer> out;
  for (const auto& v : c.account.Viewers) {
    if (target.empty() || v.Target == target) out.push_back(v);
  }
  return c.list(out);
}

// Filters by daemon the same way viewers filters by target.
Reply healthChecks(Call& c) {
  std::string daemon = c.param("daemon");
  std::vector<apiclient::HealthCheck> out;
  for (const auto& h : c.account.HealthChecks) {
    if (daemon.empty() || h.Daemon == daemon) out.push_back(h);
  }
  return c.list(out);
}

Reply uptime(Call& c) {
  std::string window = c.param("window");
  if (window.empty()) window = "day";
  try {
    return c.json(c.account.uptime(window, c.param("target")));
  } catch (const errs::Failure& f) {
    // A Failure from the account's uptime is answered as the caller's mistake, with its own
    // message. Nothing is returned after this, so the code relies on refuse not coming back.
    refuse(400, "invalid_request", f.error().message());
  }
}

}  // namespace

void addInventoryRoutes(std::vector<Route>& out) {
  out.push_back({"GET", "/api/v1/exports", readServices, exports});
  out.push_back({"GET", "/api/v1/gateways", readServices, gateways});
  out.push_back({"GET", "/api/v1/app-viewers", readServices, viewers});
  out.push_back({"GET", "/api/v1/health-checks", readServices, healthChecks});
  // Monitors' series are read here too, under their keys.
  out.push_back({"GET", "/api/v1/services/uptime", {"read", "services:manage", "uptime:manage"}, uptime});
  out.push_back({"GET", "/api/v1/web/default-site", readHostAdmin, [](Call& c) { return c.json(c.account.DefaultSite); }});
}

}  // namespace devconsole
