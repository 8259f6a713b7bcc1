// host_reverse_proxy_enable and _disable: a gateway host's HTTP Reverse
// Proxy switch.
#include <fmt/core.h>

#include <algorithm>

#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "strs/strs.h"
#include "tool.h"
#include "views.h"

namespace mcpserver {

namespace {

using apiclient::Daemon;

// Both tools take this one argument. The direction of the switch is not part of it: it follows
// from which tool was called.
struct hostProxyIn {
  std::string daemon;
  static auto jsonFields() {
    using F = jsonio::Fields<hostProxyIn>;
    return std::make_tuple(
        F::req("daemon", &hostProxyIn::daemon, "fully qualified host name from host_list, for example 'alice/gw1'"));
  }
};

// jsonFields lists the two fields declared here first and then appends the shared outcomeFields,
// so a new field needs both a member and an entry in that list.
struct hostProxyOut : Outcome {
  std::string daemon;
  bool enabled = false;
  static auto jsonFields() {
    using F = jsonio::Fields<hostProxyOut>;
    return std::tuple_cat(std::make_tuple(F::req("daemon", &hostProxyOut::daemon),
                                          F::req("enabled", &hostProxyOut::enabled, "the switch's new state")),
                          outcomeFields<hostProxyOut>());
  }
};

constexpr const char* kProxyOnText =
    "Turns a gateway host's HTTP Reverse Proxy ON. It is off by default, because the switch lets the Console point "
    "that machine at ANY address on its own network through service_reverse_proxy_add, so turning it on is an "
    "explicit per-host decision. The host needs the gateway role (host_list shows gateway_capable).";

constexpr const char* kProxyOffText =
    "Turns a gateway host's HTTP Reverse Proxy OFF, failing closed: the host stops serving every proxy host at once. "
    "They stay recorded and come back when the switch is turned on again with host_reverse_proxy_enable.";

// Does the work for both tools. The on flag goes to the Console and also picks the wording of the
// reply, so the change sent and the state reported come from one value.
hostProxyOut hostReverseProxy(const call& cl, const hostProxyIn& in, bool on) {
  // From here on the returned name is used, not the raw argument, both for the Console call and in
  // the reply.
  std::string name = requireHost(cl, in.daemon, "alice/gw1");
  cl.console([&] { apiclient::PublishingAPI(cl.api()).SetDaemonProxy(cl.ctx, name, on); });
  hostProxyOut out;
  out.daemon = name;
  // Echoes the state that was asked for. Nothing is read back from the Console, so this has to
  // stay after the SetDaemonProxy call.
  out.enabled = on;
  if (on) {
    out.summary = fmt::format("The HTTP Reverse Proxy is now on for {}.", name);
    // This call adds no proxy host itself, so the reply names the tool that does.
    out.next_steps = {fmt::format(
        "Add a proxy host: call service_reverse_proxy_add with daemon {}, an app name and the upstream URL.",
        strs::quote(name))};
  } else {
    out.summary =
        fmt::format("The HTTP Reverse Proxy is now off for {}; its proxy hosts are kept but not served.", name);
    out.next_steps = {
        fmt::format("To serve them again, call host_reverse_proxy_enable with daemon {}.", strs::quote(name))};
  }
  return out;
}

// Thin adapters that fix the direction, which leaves a handler taking just the call and its input,
// as bindTool is given for the other tools.
hostProxyOut enable(const call& cl, const hostProxyIn& in) { return hostReverseProxy(cl, in, true); }
hostProxyOut disable(const call& cl, const hostProxyIn& in) { return hostReverseProxy(cl, in, false); }

}  // namespace

const toolSpec& hostReverseProxyEnableTool() {
  // A function-local static is built on the first call, once even if threads race, and lives until
  // the program ends, so the returned reference stays valid. The idempotent hint fits because the
  // call sends a fixed state and does not toggle.
  static const toolSpec t = bindTool<hostProxyIn, hostProxyOut>({.name = "host_reverse_proxy_enable",
                                                                 .title = "Turn a host's HTTP Reverse Proxy on",
                                                                 .hints = hint::idempotent,
                                                                 .scope = "hosts:manage",
                                                                 .text = kProxyOnText},
                                                                enable);
  return t;
}

const toolSpec& hostReverseProxyDisableTool() {
  static const toolSpec t = bindTool<hostProxyIn, hostProxyOut>({.name = "host_reverse_proxy_disable",
                                                                 .title = "Turn a host's HTTP Reverse Proxy off",
                                                                 .hints = hint::idempotent,
                                                                 .scope = "hosts:manage",
                                                                 .text = kProxyOffText},
                                                                disable);
  return t;
}

}  // namespace mcpserver
