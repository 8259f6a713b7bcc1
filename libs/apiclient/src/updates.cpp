// Fleet updates: the fleet-wide target and switch, and per-host requests.
#include "apiclient/call.h"
#include "apiclient/client.h"
#include "apiclient/types.h"

namespace apiclient {

void Client::SetUpdateTarget(const ctx::Context& c, const UpdateTargetRequest& req) const {
  do_(*this, c, "POST", "/api/v0/updates/target", &req);
}

void Client::DaemonUpdate(const ctx::Context& c, const DaemonUpdateRequest& req) const {
  do_(*this, c, "POST", "/api/v1/daemons/update", &req);
}

}  // namespace apiclient
