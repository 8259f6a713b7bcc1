// service_proxy_port_remove: closes a proxy port, behind the confirm
// interlock.
#include <fmt/core.h>

#include "apiclient/publishing.h"
#include "strs/strs.h"
#include "tool.h"

namespace mcpserver {

namespace {

// A proxy port is identified by its host and listen address alone, so there is no protocol to give
// here, unlike for a gateway port. confirm starts as false, which leads to the refusal.
struct proxyPortRemoveIn {
  std::string daemon, listen;
  bool confirm = false;
  static auto jsonFields() {
    using F = jsonio::Fields<proxyPortRemoveIn>;
    return std::make_tuple(
        F::req("daemon", &proxyPortRemoveIn::daemon, "the host that opened the port, fully qualified 'username/daemon'"),
        F::req("listen", &proxyPortRemoveIn::listen, "the host:port it listens on, exactly as service_list shows it"),
        F::req("confirm", &proxyPortRemoveIn::confirm,
               "must be true; false returns what would be closed without closing it"));
  }
};

constexpr const char* kProxyPortRemoveText =
    "Closes a proxy port: the host stops listening and reaching the remote app; nothing else changes. Pass the "
    "remove_args of a service_list kind \"proxy_ports\" item verbatim; confirm must be true.";

// Trims, checks, asks for confirmation and then calls the Console, in that order. listen is not
// parsed or rewritten beyond the trim, because it has to match the address as service_list shows
// it.
simpleOut proxyPortRemove(const call& cl, const proxyPortRemoveIn& in) {
  std::string daemon(strs::trim(in.daemon)), listen(strs::trim(in.listen));
  // Tested after the trim, so values made of blanks are refused too, before the label could be
  // built with an empty part.
  if (daemon.empty() || listen.empty()) {
    cl.fail("daemon and listen are required.",
            "call service_list with kind \"proxy_ports\" and pass an item's remove_args object verbatim");
  }
  std::string label = fmt::format("proxy port {} on {}", listen, daemon);
  confirmGate(cl, in.confirm, fmt::format("confirm was false, so nothing was closed. This would close {}.", label));
  cl.console([&] { apiclient::PublishingAPI(cl.api()).RemoveProxyPort(cl.ctx, daemon, listen); });
  simpleOut out;
  out.removed = label;
  out.summary = "Closed " + label + ".";
  out.next_steps = {"Call service_list with kind \"proxy_ports\" to confirm it is gone."};
  return out;
}

}  // namespace

const toolSpec& serviceProxyPortRemoveTool() {
  // Built on the first call and then shared. The destructive mark goes with the confirm argument
  // that the handler checks.
  static const toolSpec t = bindTool<proxyPortRemoveIn, simpleOut>({.name = "service_proxy_port_remove",
                                                                    .title = "Close a private local port",
                                                                    .hints = hint::destructive | hint::idempotent,
                                                                    .scope = "services:manage",
                                                                    .text = kProxyPortRemoveText},
                                                                   proxyPortRemove);
  return t;
}

}  // namespace mcpserver
