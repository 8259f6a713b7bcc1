// service_gateway_add: publishes an app on a port of a gateway host the
// user owns, in place of the Halvane edge.
#include <fmt/core.h>

#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "publish.h"
#include "strs/strs.h"
#include "tool.h"
#include "views.h"

namespace mcpserver {

namespace {

// Two hosts can be involved: daemon is the one that listens, while the host inside target is the
// one that runs the app. They need not be the same.
struct gatewayAddIn {
  std::string daemon;
  int64_t port = 0;
  std::string target, proto;
  static auto jsonFields() {
    using F = jsonio::Fields<gatewayAddIn>;
    return std::make_tuple(
        F::req("daemon", &gatewayAddIn::daemon,
               "the GATEWAY host that will listen, fully qualified 'username/daemon' with gateway_capable true in "
               "host_list"),
        F::req("port", &gatewayAddIn::port, "port to bind on that gateway host, for example 443"),
        F::req("target", &gatewayAddIn::target, "the app to publish, 'username/daemon/app' from service_list"),
        F::omit("proto", &gatewayAddIn::proto, "tcp (default) or udp").withEnum(rawProtos));
  }
};

// Repeats the checked values in their own fields so the new row can be recognised later; daemon,
// port and proto also go into remove_args.
struct gatewayAddOut : Outcome {
  std::string daemon;
  int64_t port = 0;
  std::string proto, target;
  gatewayRemoveArgs remove_args;
  static auto jsonFields() {
    using F = jsonio::Fields<gatewayAddOut>;
    return std::tuple_cat(
        std::make_tuple(F::req("daemon", &gatewayAddOut::daemon), F::req("port", &gatewayAddOut::port),
                        F::req("proto", &gatewayAddOut::proto), F::req("target", &gatewayAddOut::target),
                        F::req("remove_args", &gatewayAddOut::remove_args, "pass verbatim to service_gateway_remove")),
        outcomeFields<gatewayAddOut>());
  }
};

constexpr const char* kGatewayAddText =
    "Publishes an app on a port of a host the user owns, instead of on the Halvane edge: the gateway host listens on "
    "the port and forwards every connection to the app, wherever it runs. Meant for a machine with a public IP (a "
    "VPS) together with the user's own DNS, address and port numbers. Only a host with the gateway role qualifies "
    "(host_list gateway_capable; enroll one with host_enroll flavor \"systemd-gateway\"). Any port works, including "
    "below 1024, because the systemd gateway install is granted exactly the one capability needed and the agent never "
    "runs as root; a gateway in docker mode ([gateway] mode = \"docker\") delegates the bind to the container "
    "runtime, and a rootless runtime cannot publish low ports.";

// Gathers advice from a topology read before the change. Nothing here stops the publication; the
// caller gets the list along with the result.
std::vector<std::string> gatewayWarnings(const apiclient::Topology& topo, const std::string& daemon, int64_t port,
                                         const std::string& target) {
  std::vector<std::string> out;
  // The two host checks need the host's record, so they are skipped when the topology does not
  // list it. The port and sign-in checks below still run.
  if (const apiclient::Daemon* d = findDaemon(topo, daemon)) {
    // Independent of the online check that follows, so a host that lacks the role and is also
    // offline gets both warnings.
    if (!d->GatewayCapable) {
      out.push_back(fmt::format("host {} does not report the gateway role, so it will not bind this port. Re-enroll "
                                "it with host_enroll flavor \"systemd-gateway\", or pick a host whose gateway_capable "
                                "is true.",
                                strs::quote(daemon)));
    }
    if (!d->Online()) {
      out.push_back(fmt::format("host {} is offline; the publication is recorded and applied when it reconnects.",
                                strs::quote(daemon)));
    }
  }
  // The limit itself is allowed without comment: 1023 gives the warning, 1024 does not. The
  // warning is given whatever kind of host it is, since the install type is not looked at here.
  if (port < 1024) {
    out.push_back(fmt::format("port {} is below 1024. Only the native/systemd gateway install can bind it; a "
                              "containerized gateway needs the container runtime to do the bind. If the port never "
                              "becomes active, that is why.",
                              port));
  }
  // The result is null when the topology does not list the app, hence the test before Auth is
  // read. In that case no sign-in warning can be given.
  const apiclient::App* a = findApp(topo, target);
  // The sign-in belongs to the HTTP edge, which this path goes around. The publication is still
  // made, so this warning is how the caller learns that the app becomes reachable without it.
  if (a && a->Auth == "halvane") {
    out.push_back(fmt::format(
        "{} requires a Halvane sign-in, but a gateway port does NOT enforce it: the gateway host forwards the "
        "connection directly, so anyone who can reach {}:{} reaches the app unauthenticated, and with no "
        "X-Halvane-User header. Publish it through the Halvane edge (service_export_add with public true) if the "
        "sign-in gate matters.",
        target, daemon, port));
  }
  return out;
}

// Checks the four arguments before contacting the Console itself, then reads the topology, writes
// the gateway and builds the reply from the checked values.
gatewayAddOut gatewayAdd(const call& cl, const gatewayAddIn& in) {
  std::string daemon = requireHostFix(cl, in.daemon,
                                      "a gateway host is \"username/daemon\", for example 'alice/vps'. Call host_list "
                                      "and copy a \"daemon\" value whose gateway_capable is true");
  // The helpers return the values to use, and the raw strings are not touched again. The port is a
  // plain number, so requirePort only checks it and in.port is used directly.
  std::string target = requireTarget(cl, in.target);
  std::string proto = requireRawProto(cl, in.proto);
  requirePort(cl, in.port, "pass the port the gateway host should listen on, for example 443");

  // Read ahead of the write, because the warnings judge the host and app as they stood before this
  // request.
  apiclient::Topology topo = cl.console([&] { return apiclient::InventoryAPI(cl.api()).Topology(cl.ctx); });
  gatewayAddOut out;
  out.warnings = gatewayWarnings(topo, daemon, in.port, target);
  // The warnings are already gathered at this point but do not hold the call back: an offline
  // host, for one, can still pick up the recorded publication when it reconnects.
  cl.console([&] { apiclient::PublishingAPI(cl.api()).AddGateway(cl.ctx, daemon, in.port, proto, target); });

  out.daemon = daemon;
  out.port = in.port;
  out.proto = proto;
  out.target = target;
  // Daemon, port and proto go in together, so that 443/tcp and 443/udp on one host are told apart.
  // The final true stands for the confirmation, which lets the object be passed on as it is.
  out.remove_args = gatewayRemoveArgs{daemon, in.port, proto, true};
  out.summary = fmt::format("Published {} on {} port {}/{}.", target, daemon, in.port, proto);
  // Recording the publication does not prove that the host bound the port, so the first step is to
  // look for the "active" state, and connecting comes second.
  out.next_steps = {
      fmt::format("Call service_list with kind \"gateways\" and check this row's \"state\" is \"active\": that is the "
                  "gateway host confirming it bound port {}.",
                  in.port),
      "Then connect to that host's own address on that port (its public IP or DNS name, which Halvane does not "
      "manage).",
      "To undo this, pass remove_args verbatim to service_gateway_remove."};
  return out;
}

}  // namespace

const toolSpec& serviceGatewayAddTool() {
  // Created on the first call and kept until the program ends, so the returned reference remains
  // valid. The idempotent hint reflects that a repeated call sends the same daemon, port, proto
  // and target.
  static const toolSpec t = bindTool<gatewayAddIn, gatewayAddOut>({.name = "service_gateway_add",
                                                                   .title = "Publish an app on your own host's port",
                                                                   .hints = hint::idempotent,
                                                                   .scope = "services:manage",
                                                                   .text = kGatewayAddText},
                                                                  gatewayAdd);
  return t;
}

}  // namespace mcpserver
