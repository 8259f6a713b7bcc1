// Fleet updates: the fleet-wide target and switch, and per-host requests.
#include "apiclient/call.h"
#include "apiclient/client.h"
#include "apiclient/fleet.h"

namespace apiclient {

Updates FleetAPI::Updates(const ctx::Context& c) const { return get<apiclient::Updates>(*c_, c, "/api/v0/updates"); }

void FleetAPI::SetUpdateTarget(const ctx::Context& c, const UpdateTargetRequest& req) const {
  do_(*c_, c, "POST", "/api/v0/updates/target", &req);
}

void FleetAPI::DaemonUpdate(const ctx::Context& c, const DaemonUpdateRequest& req) const {
  do_(*c_, c, "POST", "/api/v1/daemons/update", &req);
}

}  // namespace apiclient
