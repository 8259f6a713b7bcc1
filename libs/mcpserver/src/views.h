// Row records that several tools return, and the builders that fill them
// from the Console's records.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/inventory.h"
#include "ctx/context.h"
#include "mcpserver/outcome.h"
#include "mcpserver/session.h"

namespace mcpserver {

struct candidateView {
  std::string daemon, container, image;
  int64_t port = 0;
  std::string proto;
  exampleCall example_call;
  static auto jsonFields() {
    using F = jsonio::Fields<candidateView>;
    return std::make_tuple(
        F::req("daemon", &candidateView::daemon), F::req("container", &candidateView::container),
        F::omit("image", &candidateView::image), F::req("port", &candidateView::port, "port INSIDE the container"),
        F::req("proto", &candidateView::proto, "transport the container reports: tcp or udp"),
        F::req("example_call", &candidateView::example_call,
               "copy this object straight into service_export_add; add \"public\": true to also get a public HTTPS "
               "URL. It assumes this port speaks HTTP, which is the common case for a container port: change proto to "
               "\"tcp\" (or \"udp\") for a database, game server, SSH or anything else that is not HTTP, and note "
               "that only an http app can get a public HTTPS hostname"));
  }
};

struct appView {
  std::string target, daemon, app, proto;
  int64_t local_port = 0;
  std::string public_url, source;
  bool host_online = false;
  std::string auth, kind, upstream, error;
  static auto jsonFields() {
    using F = jsonio::Fields<appView>;
    return std::make_tuple(
        F::req("target", &appView::target, "username/daemon/app; the value other tools call 'target'"),
        F::req("daemon", &appView::daemon), F::req("app", &appView::app),
        F::req("proto", &appView::proto, "http, tcp or udp"),
        F::req("local_port", &appView::local_port, "the port the app serves on its own host"),
        F::omit("public_url", &appView::public_url, "public HTTPS URL, when this app has one"),
        F::omit("source", &appView::source, "where the app came from: config, docker or console (a console export)"),
        F::req("host_online", &appView::host_online,
               "false means the app cannot serve traffic right now, whatever it is published as"),
        F::omit("auth", &appView::auth,
                "halvane when visitors must sign in to Halvane to open this app over HTTP; absent or none when anyone "
                "can"),
        F::omit("kind", &appView::kind,
                "proxy for an HTTP Reverse Proxy app: the gateway host serves it in-process to upstream and it has no "
                "local_port"),
        F::omit("upstream", &appView::upstream, "the URL a proxy app reaches on the host's own network"),
        F::omit("error", &appView::error,
                "why the host is NOT serving this proxy app (gateway role off, upstream outside the host's "
                "proxy_upstreams ceiling); absent when it serves"));
  }
};

struct exportView {
  std::string target, daemon, app, container, host;
  int64_t port = 0;
  std::string proto;
  bool public_ = false;
  std::string auth, kind, upstream, public_url;
  exportRemoveArgs remove_args;
  static auto jsonFields() {
    using F = jsonio::Fields<exportView>;
    return std::make_tuple(
        F::req("target", &exportView::target), F::req("daemon", &exportView::daemon), F::req("app", &exportView::app),
        F::omit("container", &exportView::container, "empty on a host-port export (see host)"),
        F::omit("host", &exportView::host, "dial address on the host itself; set instead of container for a host-port export"),
        F::req("port", &exportView::port), F::req("proto", &exportView::proto), F::req("public", &exportView::public_),
        F::omit("auth", &exportView::auth,
                "halvane when this export requires a Halvane sign-in at the edge; absent or none when anyone can open it"),
        F::omit("kind", &exportView::kind,
                "proxy for a reverse-proxy host (service_reverse_proxy_add); container, host and port are then empty"),
        F::omit("upstream", &exportView::upstream, "the upstream URL of a proxy export"),
        F::omit("public_url", &exportView::public_url, "public HTTPS URL, when this export has one"),
        F::req("remove_args", &exportView::remove_args, "pass verbatim to service_export_remove"));
  }
};

struct gatewayView {
  std::string daemon;
  int64_t port = 0;
  std::string proto, target, state, error;
  gatewayRemoveArgs remove_args;
  static auto jsonFields() {
    using F = jsonio::Fields<gatewayView>;
    return std::make_tuple(F::req("daemon", &gatewayView::daemon, "the gateway host publishing the port"),
                           F::req("port", &gatewayView::port), F::req("proto", &gatewayView::proto),
                           F::req("target", &gatewayView::target, "the app being published"),
                           F::omit("state", &gatewayView::state,
                                   "active or error, as reported by the gateway host; empty means not applied yet"),
                           F::omit("error", &gatewayView::error),
                           F::req("remove_args", &gatewayView::remove_args, "pass verbatim to service_gateway_remove"));
  }
};

struct proxyPortView {
  std::string daemon, listen, target, proto;
  proxyPortRemoveArgs remove_args;
  static auto jsonFields() {
    using F = jsonio::Fields<proxyPortView>;
    return std::make_tuple(F::req("daemon", &proxyPortView::daemon, "the host that opens the local port"),
                           F::req("listen", &proxyPortView::listen, "host:port the proxy port listens on, on that host"),
                           F::req("target", &proxyPortView::target, "the app it reaches"),
                           F::omit("proto", &proxyPortView::proto),
                           F::req("remove_args", &proxyPortView::remove_args, "pass verbatim to service_proxy_port_remove"));
  }
};

// The service-uptime series of one target summarised: its percentage (-1
// without data), one character per bucket, and whether any bucket holds a
// sample.
struct uptimeView {
  std::string window;
  double pct = -1;
  std::string buckets;
  bool has_sample = false;
  static auto jsonFields() {
    using F = jsonio::Fields<uptimeView>;
    return std::make_tuple(
        F::req("window", &uptimeView::window),
        F::req("pct", &uptimeView::pct,
               "percentage of probes that found the service up over the window; -1 when there is no data"),
        F::req("buckets", &uptimeView::buckets,
               "one character per sampling bucket, oldest first: # up, ! down, _ host offline, . no data"),
        F::req("has_sample", &uptimeView::has_sample, "false means the Console has never probed this target"));
  }
};
uptimeView summarizeUptime(const std::string& window, const std::string& target, const apiclient::Uptime& reply);

// One ranked likely cause of a diagnosis.
struct causeView {
  std::string cause, evidence, check;
  static auto jsonFields() {
    using F = jsonio::Fields<causeView>;
    return std::make_tuple(F::req("cause", &causeView::cause, "one-line statement of the suspected cause"),
                           F::req("evidence", &causeView::evidence, "what in the data points at it"),
                           F::req("check", &causeView::check,
                                  "the concrete command or tool call that confirms or rules it out"));
  }
};

// The result of both default-site tools: the stored setting, the custom
// page only by its size.
struct webDefaultSiteOut : Outcome {
  std::string mode, url;
  int64_t html_bytes = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<webDefaultSiteOut>;
    return std::tuple_cat(
        std::make_tuple(F::req("mode", &webDefaultSiteOut::mode, "refuse, page, 404, redirect or custom"),
                        F::omit("url", &webDefaultSiteOut::url, "where redirect sends visitors"),
                        F::omit("html_bytes", &webDefaultSiteOut::html_bytes,
                                "size of the custom page; the HTML itself is not echoed")),
        outcomeFields<webDefaultSiteOut>());
  }
};
webDefaultSiteOut webDefaultSiteOf(const apiclient::WebDefaultSite& site);

// "%s|%s:%d" of host, container and port for every export that names a
// container; empty when the export list cannot be read.
std::set<std::string> exportedSet(const ctx::Context& c, const session& s);
std::vector<candidateView> candidates(const apiclient::Daemon& d, const std::set<std::string>& exported);
std::string suggestedApp(std::string_view container);

appView appViewOf(const apiclient::Daemon& d, const apiclient::App& a);
exportView exportViewOf(const apiclient::Export& e, const std::string& username, const apiclient::Topology& topo,
                        const std::string& domain);
gatewayView gatewayViewOf(const std::string& daemon, const apiclient::GatewayStatus& g);
gatewayView gatewayViewOf(const apiclient::Gateway& g, const std::string& state, const std::string& error);
proxyPortView proxyPortViewOf(const std::string& daemon, const apiclient::ProxyPort& p);
std::string publicURLFor(const apiclient::Export& e, const std::string& username, const apiclient::Topology& topo,
                         const std::string& domain);

// The topology's host of that name, or null.
const apiclient::Daemon* findDaemon(const apiclient::Topology& topo, std::string_view name);
// The topology's app whose host name, "/" and app name equal target, or
// null.
const apiclient::App* findApp(const apiclient::Topology& topo, std::string_view target);

// Unix seconds of an RFC 3339 time; 0 for the zero time or an unreadable one.
int64_t unixOf(const std::string& rfc3339);

}  // namespace mcpserver
