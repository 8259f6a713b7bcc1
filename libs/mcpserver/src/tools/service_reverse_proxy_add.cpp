// service_reverse_proxy_add: an http(s) address on a gateway host's own
// network, served by that gateway as an app.
#include <fmt/core.h>

#include <map>

#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "publish.h"
#include "strs/strs.h"
#include "tool.h"
#include "views.h"

namespace mcpserver {

namespace {

using headerMap = std::map<std::string, std::string>;

// The member defaults are what a caller gets by leaving an option out: no extra headers, no check
// of the upstream's certificate, no error page and the visitor's hostname as Host.
struct reverseProxyIn {
  std::string daemon, app, upstream, auth;
  headerMap request_headers, response_headers;
  bool upstream_tls_verify = false;
  std::string error_page;
  bool upstream_host = false;
  static auto jsonFields() {
    using F = jsonio::Fields<reverseProxyIn>;
    return std::make_tuple(
        F::req("daemon", &reverseProxyIn::daemon,
               "the gateway host that reaches the upstream, fully qualified 'username/daemon' from host_list"),
        F::req("app", &reverseProxyIn::app,
               "app name; becomes the first label of the derived public hostname; lowercase letters, digits, inner "
               "hyphens"),
        F::req("upstream", &reverseProxyIn::upstream,
               "the address to proxy to, http(s)://host[:port][/prefix], for example http://192.168.1.10:3000 or "
               "https://nas.lan:5001/ui"),
        F::omit("auth", &reverseProxyIn::auth,
                "none (default) or halvane: with halvane, visitors must sign in to Halvane and be the owner or on the "
                "app's viewer list (service_viewer_add)")
            .withEnum(appAuthModes),
        F::omit("request_headers", &reverseProxyIn::request_headers,
                "headers to set on every request sent to the upstream, name to value"),
        F::omit("response_headers", &reverseProxyIn::response_headers,
                "headers to set on every response sent back to the visitor, name to value"),
        F::omit("upstream_tls_verify", &reverseProxyIn::upstream_tls_verify,
                "verify the upstream's TLS certificate (default false: self-signed LAN devices work)"),
        F::omit("error_page", &reverseProxyIn::error_page,
                "HTML shown to visitors when the upstream is unreachable (502/504); at most 64 KiB"),
        F::omit("upstream_host", &reverseProxyIn::upstream_host,
                "send the upstream's own host as the Host header instead of the visitor's hostname"));
  }
};

// auth is filled just when the sign-in gate is on. remove_args has the export form because a
// reverse proxy is stored as an export and is removed as one.
struct reverseProxyOut : Outcome {
  std::string target, daemon, app, upstream, auth;
  exportRemoveArgs remove_args;
  static auto jsonFields() {
    using F = jsonio::Fields<reverseProxyOut>;
    return std::tuple_cat(
        std::make_tuple(
            F::req("target", &reverseProxyOut::target,
                   "username/daemon/app: use this value wherever a tool asks for a target"),
            F::req("daemon", &reverseProxyOut::daemon), F::req("app", &reverseProxyOut::app),
            F::req("upstream", &reverseProxyOut::upstream),
            F::omit("auth", &reverseProxyOut::auth, "halvane when the app requires a Halvane sign-in at the edge"),
            F::req("remove_args", &reverseProxyOut::remove_args, "pass verbatim to service_export_remove to undo this")),
        outcomeFields<reverseProxyOut>());
  }
};

constexpr const char* kReverseProxyText =
    "Publishes ANY http(s) address a gateway host can reach (a NAS UI, a printer, a hypervisor console, a service on "
    "another VLAN) as an app served by that gateway, the way a home-server reverse proxy does. The app is "
    "\"username/daemon/app\" on the gateway host. Give it a hostname with domain_bind (a label under a verified "
    "wildcard domain fronted by your web gateways, such as grafana.lab.example.com under *.lab.example.com), a "
    "sign-in gate with auth \"halvane\" plus service_viewer_add, and remove it with service_export_remove. The Console "
    "checks that the host runs the gateway role and that its HTTP Reverse Proxy switch is ON (off by default; "
    "host_reverse_proxy_enable). upstream is http(s)://host[:port][/prefix]: a DNS name is resolved on the gateway, "
    "an IP is used as given. The upstream's TLS certificate is not verified unless upstream_tls_verify is true. "
    "request_headers and response_headers are set on every exchange; Host, X-Halvane-*, Strict-Transport-Security, "
    "Server, Via and the hop-by-hop headers are refused. error_page is the HTML shown when the upstream is down "
    "(502/504), at most 64 KiB. upstream_host sends the upstream's own host as Host.";

// Header dictionaries go out as lists sorted by name; none stays none.
std::vector<apiclient::ProxyHeader> headerList(const headerMap& m) {
  // std::map iterates in key order and holds each name once, so the list is sorted without further
  // work, and the same headers give the same list whatever order they were sent in.
  std::vector<apiclient::ProxyHeader> out;
  for (const auto& [name, value] : m) out.push_back({name, value});
  return out;
}

// Works in three stages: the arguments are checked on their own, then against the host's state in
// the topology, and then the export is built and sent. The first two stages can end the call
// before anything has changed at the Console.
reverseProxyOut reverseProxyAdd(const call& cl, const reverseProxyIn& in) {
  std::string daemon = requireHostFix(cl, in.daemon,
                                      "a host is \"username/daemon\", for example 'alice/gw1'. Call host_list and "
                                      "copy a \"daemon\" value of a gateway_capable host");
  std::string app(strs::trim(in.app));
  // An empty name is caught ahead of requireAppName so that the caller learns why it is needed
  // here: there is no container whose name could be used.
  if (app.empty()) {
    cl.fail("a proxy host has no container name to borrow, so \"app\" is required.",
            "pass an \"app\" name: lowercase letters, digits and hyphens, for example 'grafana'");
  }
  requireAppName(cl, app);
  std::string upstream(strs::trim(in.upstream));
  // Checked before the scheme, so that a missing address is reported as missing and not as one
  // without a scheme.
  if (upstream.empty()) {
    cl.fail("\"upstream\" is required.",
            "pass the address the gateway should proxy to, for example http://192.168.1.10:3000");
  }
  std::string scheme = strs::toLower(upstream.substr(0, 8));
  if (!strs::hasPrefix(scheme, "http://") && !strs::hasPrefix(scheme, "https://")) {
    cl.fail(fmt::format("upstream {} has no http:// or https:// scheme.", strs::quote(upstream)),
            "write the upstream as http(s)://host[:port][/prefix]");
  }
  std::string auth = requireAuth(cl, in.auth);

  apiclient::Topology topo = cl.console([&] { return apiclient::InventoryAPI(cl.api()).Topology(cl.ctx); });
  // Declared before the host checks because one of them may add a warning to it.
  reverseProxyOut out;
  // The pointer refers into topo, which must stay alive while it is used. A host that is not in
  // the topology skips these checks, and the request goes on for the Console to decide.
  if (const apiclient::Daemon* d = findDaemon(topo, daemon)) {
    // The role is tested before the switch, so a host that lacks both is told about the role
    // first. Turning on the switch alone would not get the caller past this check.
    if (!d->GatewayCapable) {
      cl.fail(fmt::format("host {} does not run the gateway role.", daemon),
              "a reverse proxy is served by a gateway host; enable the role on that machine ([gateway] enabled = "
              "true) or pick a host_list entry with gateway_capable true");
    }
    if (!d->ProxyEnabled) {
      cl.fail(fmt::format("the HTTP Reverse Proxy switch is off on {}.", daemon),
              "call host_reverse_proxy_enable with daemon " + daemon + " first, then retry");
    }
    // This is a warning and not a failure: the app can still be served, but through a different
    // web gateway, so the export is added all the same.
    if (!d->WebCapable) {
      out.warnings.push_back(fmt::format(
          "{} does not run the web option, so a hostname bound to this app will be served by your other web gateways "
          "(or by the Halvane edge), not by the host that reaches the upstream.",
          daemon));
    }
  }

  apiclient::Export e;
  e.Daemon = daemon;
  e.Name = app;
  // The protocol is "http" for an https upstream as well. How the gateway reaches the upstream is
  // told by the scheme inside Upstream, not by this field.
  e.Proto = "http";
  // The kind sets this apart from an export of a container port. No port or container is filled
  // in, since Upstream says where the traffic goes; service_status tests for the same "proxy"
  // value when it picks its advice.
  e.Kind = "proxy";
  e.Upstream = upstream;
  e.Auth = auth;
  apiclient::ProxyOptions opts;
  opts.RequestHeaders = headerList(in.request_headers);
  opts.ResponseHeaders = headerList(in.response_headers);
  opts.TLSVerify = in.upstream_tls_verify;
  opts.ErrorPage = in.error_page;
  opts.UpstreamHost = in.upstream_host;
  // The options are filled in completely before this assignment, and it has to happen before
  // AddExport, because e is what is sent.
  e.Proxy = opts;
  cl.console([&] { apiclient::PublishingAPI(cl.api()).AddExport(cl.ctx, e); });

  // For example, "alice/gw1" and "grafana" give "alice/gw1/grafana", the form that service_status
  // and domain_bind take as a target.
  out.target = daemon + "/" + app;
  out.daemon = daemon;
  out.app = app;
  out.upstream = upstream;
  // Without the sign-in gate the field stays empty, so the result speaks of a sign-in just when
  // there is one.
  if (auth == "halvane") out.auth = auth;
  // Host, app name and true, ready for service_export_remove; the app name is the trimmed one that
  // was sent as the export's name.
  out.remove_args = exportRemoveArgs{daemon, app, true};
  out.summary = fmt::format("Added reverse proxy host {}: {} proxies to {}.", out.target, daemon, upstream);
  std::string t = strs::quote(out.target);
  out.next_steps = {
      fmt::format("Give it a hostname: call domain_bind with host <label>.<your wildcard zone> and target {} (the zone "
                  "must be fronted by your web gateways, front \"global\").",
                  t),
      fmt::format("Check it: call service_status with target {}; the host probes the upstream itself.", t)};
  // The viewer list matters just when visitors have to sign in, so without the gate this step
  // would send the caller on a needless errand.
  if (auth == "halvane") {
    out.next_steps.push_back(fmt::format(
        "Allow visitors: call service_viewer_add with target {} for each account that may open it (you always can).",
        t));
  }
  return out;
}

}  // namespace

const toolSpec& serviceReverseProxyAddTool() {
  // Built on the first call and returned by reference from then on. It is marked idempotent and
  // not destructive, as adding a proxy takes nothing away.
  static const toolSpec t =
      bindTool<reverseProxyIn, reverseProxyOut>({.name = "service_reverse_proxy_add",
                                                 .title = "Add an HTTP Reverse Proxy host on a gateway",
                                                 .hints = hint::idempotent,
                                                 .scope = "services:manage",
                                                 .text = kReverseProxyText},
                                                reverseProxyAdd);
  return t;
}

}  // namespace mcpserver
