// service_gateway_remove: stops a gateway host forwarding one port, behind
// the confirm interlock.
#include <fmt/core.h>

#include "apiclient/publishing.h"
#include "publish.h"
#include "strs/strs.h"
#include "tool.h"

namespace mcpserver {

namespace {

// The defaults lead to a refusal: a port left at 0 is turned away as missing, and a confirm left
// false goes to the gate that reports without removing.
struct gatewayRemoveIn {
  std::string daemon;
  int64_t port = 0;
  std::string proto;
  bool confirm = false;
  static auto jsonFields() {
    using F = jsonio::Fields<gatewayRemoveIn>;
    return std::make_tuple(
        F::req("daemon", &gatewayRemoveIn::daemon, "the gateway host, fully qualified 'username/daemon'"),
        F::req("port", &gatewayRemoveIn::port, "the port it publishes"),
        F::omit("proto", &gatewayRemoveIn::proto, "tcp (default) or udp; must match the publication").withEnum(rawProtos),
        F::req("confirm", &gatewayRemoveIn::confirm,
               "must be true; false returns what would be removed without removing it"));
  }
};

constexpr const char* kGatewayRemoveText =
    "Unpublishes a gateway port: the gateway host stops listening on the port and forwarding it. The app and its "
    "other publications are untouched. Pass the remove_args of a service_list kind \"gateways\" item verbatim; "
    "confirm must be true.";

// Checks the input, builds one label, passes the confirm gate and then calls the Console. The
// label, for example "gateway port 5432/tcp on alice/gw1", serves the refusal text, the removed
// field and the summary, so all of them name the same publication.
simpleOut gatewayRemove(const call& cl, const gatewayRemoveIn& in) {
  std::string daemon(strs::trim(in.daemon));
  // Not checked further here: the Console refuses a protocol it does not
  // publish.
  std::string proto = choice(in.proto, "tcp");
  // The daemon was trimmed above, so one made of blanks counts as missing here, and so does port
  // 0, the field's default.
  if (daemon.empty() || in.port <= 0) {
    cl.fail("daemon and port are required.",
            "call service_list with kind \"gateways\" and pass an item's remove_args object verbatim");
  }
  std::string label = fmt::format("gateway port {}/{} on {}", in.port, proto, daemon);
  // This must stay ahead of the Console call: the message says that nothing was removed, which
  // holds because the removal has not been sent yet.
  confirmGate(cl, in.confirm,
              fmt::format("confirm was false, so nothing was removed. This would stop {} forwarding.", label));
  cl.console([&] { apiclient::PublishingAPI(cl.api()).RemoveGateway(cl.ctx, daemon, in.port, proto); });
  simpleOut out;
  out.removed = label;
  out.summary = "Removed " + label + ".";
  out.next_steps = {"Call service_list with kind \"gateways\" to confirm it is gone."};
  return out;
}

}  // namespace

const toolSpec& serviceGatewayRemoveTool() {
  // A function-local static is built on the first call, and later calls return a reference to that
  // same object, so callers may keep the reference.
  static const toolSpec t = bindTool<gatewayRemoveIn, simpleOut>({.name = "service_gateway_remove",
                                                                  .title = "Unpublish a gateway port",
                                                                  .hints = hint::destructive | hint::idempotent,
                                                                  .scope = "services:manage",
                                                                  .text = kGatewayRemoveText},
                                                                 gatewayRemove);
  return t;
}

}  // namespace mcpserver
