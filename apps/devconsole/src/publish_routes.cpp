// Publishing changes: assigned proxy ports, gateway publications, the web
// and reverse-proxy switches, the default site and Console-managed exports.
// What is asked of a host stays pending until the host applies it (settle).
#include <fmt/core.h>

#include <charconv>

#include "change_helpers.h"

namespace devconsole {

namespace {

using namespace change;

struct ProxyPortBody {
  std::string Daemon, Listen, Proto, Target;
  static auto jsonFields() {
    using F = jsonio::Fields<ProxyPortBody>;
    return std::make_tuple(F::req("daemon", &ProxyPortBody::Daemon), F::req("listen", &ProxyPortBody::Listen),
                           F::req("proto", &ProxyPortBody::Proto), F::req("target", &ProxyPortBody::Target));
  }
};

// Shared by setWeb and setProxy. Enabled is the state wanted, not a toggle, so repeating a call
// leaves the switch where it was.
struct SwitchBody {
  std::string Daemon;
  bool Enabled = false;
  static auto jsonFields() {
    using F = jsonio::Fields<SwitchBody>;
    return std::make_tuple(F::req("daemon", &SwitchBody::Daemon), F::req("enabled", &SwitchBody::Enabled));
  }
};

// The port of "host:port", or -1.
int listenPort(std::string_view listen) {
  // Searches from the right so that the colons of an IPv6 address are passed over: [::1]:8080
  // gives 8080.
  auto colon = listen.rfind(':');
  if (colon == std::string_view::npos) return -1;
  std::string_view p = listen.substr(colon + 1);
  int port = -1;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  // The whole rest must be a number. An empty port, 80x and a value too large for int all give -1.
  if (ec != std::errc() || end != p.data() + p.size()) return -1;
  return port;
}

// Every check comes before the push_back, so a refused call leaves the assignments as they were.
// The same order of checks, then quota, then change, then audit is used by addGateway and
// addExport.
Reply addProxyPort(Call& c) {
  auto b = body<ProxyPortBody>(c);
  Host& h = host(c, b.Daemon);
  std::string proto = transport(b.Proto);
  int port = listenPort(b.Listen);
  // The -1 that listenPort gives for unreadable text falls under this test too.
  if (port <= 1024 || port > 65535) {
    refuse(400, "invalid_request", "listen must be host:port with a port above 1024, not " + strs::quote(b.Listen));
  }
  target(c, b.Target);
  auto taken = [&](const std::string& listen, const std::string& p) {
    return listen == b.Listen && (p.empty() ? "tcp" : p) == proto;
  };
  // Ports assigned from here and ports in the host's own configuration live in separate lists;
  // both are searched so the message can say which one holds the address.
  for (const auto& pp : c.account.ProxyPorts) {
    if (pp.Daemon == b.Daemon && taken(pp.Listen, pp.Proto)) {
      refuse(409, "conflict", fmt::format("{} ({}) is already assigned on {}", b.Listen, proto, b.Daemon));
    }
  }
  for (const auto& pp : h.ProxyPorts) {
    if (taken(pp.Listen, pp.Proto)) {
      refuse(409, "conflict", fmt::format("{} ({}) is bound by {}'s own configuration", b.Listen, proto, b.Daemon));
    }
  }
  // Asked after the duplicate checks, so repeating an existing assignment is answered as a
  // conflict first.
  quota(c, "proxy_ports");
  c.account.ProxyPorts.push_back({b.Daemon, b.Listen, proto, b.Target, false, std::nullopt});
  c.account.audit("proxy_port.add", fmt::format("{} {} -> {}", b.Daemon, b.Listen, b.Target));
  return ok();
}

Reply removeProxyPort(Call& c) {
  std::string daemon = c.param("daemon"), listen = c.param("listen");
  // Called for its check of the daemon alone; the result is not needed.
  host(c, daemon);
  // The removal names no protocol, so a tcp and a udp assignment on the
  // same address go together rather than one of them at random.
  auto& ports = c.account.ProxyPorts;
  // remove_if moves the entries to keep to the front and returns where they end. If that is the
  // end of the list, nothing matched; otherwise erase cuts off the tail.
  auto gone = std::remove_if(ports.begin(), ports.end(),
                             [&](const AssignedProxyPort& p) { return p.Daemon == daemon && p.Listen == listen; });
  if (gone == ports.end()) refuse(404, "not_found", fmt::format("no proxy port {} on {}", listen, daemon));
  ports.erase(gone, ports.end());
  c.account.audit("proxy_port.remove", daemon + " " + listen);
  return ok();
}

// Publishes a port on a host with the gateway role. Daemon, port and protocol together identify a
// publication, so port 443 can be published for both tcp and udp.
Reply addGateway(Call& c) {
  auto b = body<apiclient::Gateway>(c);
  Host& h = host(c, b.Daemon);
  if (!h.GatewayCapable) refuse(400, "invalid_request", b.Daemon + " does not run the gateway role");
  if (b.Port < 1 || b.Port > 65535) refuse(400, "invalid_request", fmt::format("port {} is out of range", b.Port));
  std::string proto = transport(b.Proto);
  target(c, b.Target);
  for (const auto& g : c.account.Gateways) {
    if (g.Spec.Daemon == b.Daemon && g.Spec.Port == b.Port && g.Spec.protocol() == proto) {
      refuse(409, "conflict", fmt::format("{}:{} ({}) is already published", b.Daemon, b.Port, proto));
    }
  }
  quota(c, "gateways");
  // Stores the form transport returned, not the one sent, so the record agrees with the protocol
  // checked above and written to the audit.
  b.Proto = proto;
  c.account.Gateways.push_back({b, false, "", "", std::nullopt});
  c.account.audit("gateway.add", fmt::format("{} :{}/{} -> {}", b.Daemon, b.Port, proto, b.Target));
  return ok();
}

Reply removeGateway(Call& c) {
  std::string daemon = c.param("daemon");
  host(c, daemon);
  std::string portText = c.param("port");
  int64_t port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // An absent port is empty text and is refused here, as is 443x. A number outside the port range
  // passes and ends in the 404 below, as no publication has it.
  if (ec != std::errc() || end != portText.data() + portText.size()) {
    refuse(400, "invalid_request", "port must be a number, not " + strs::quote(portText));
  }
  // Goes through transport as in addGateway, so the spelling that published a port also finds it
  // again.
  std::string proto = transport(c.param("proto"));
  auto& gws = c.account.Gateways;
  auto it = std::find_if(gws.begin(), gws.end(), [&](const ManagedGateway& g) {
    return g.Spec.Daemon == daemon && g.Spec.Port == port && g.Spec.protocol() == proto;
  });
  if (it == gws.end()) refuse(404, "not_found", fmt::format("nothing published on {}:{} ({})", daemon, port, proto));
  gws.erase(it);
  c.account.audit("gateway.remove", fmt::format("{} :{}/{}", daemon, port, proto));
  return ok();
}

Reply setWeb(Call& c) {
  auto b = body<SwitchBody>(c);
  Host& h = host(c, b.Daemon);
  if (!h.GatewayCapable) refuse(400, "invalid_request", b.Daemon + " does not run the gateway role");
  // The host stores the opposite of what is asked: enabled false sets WebOff to true. setProxy
  // below stores its flag as sent.
  h.WebOff = !b.Enabled;
  c.account.audit("daemon.web", fmt::format("{} {}", b.Daemon, b.Enabled ? "on" : "off"));
  return ok();
}

Reply setProxy(Call& c) {
  auto b = body<SwitchBody>(c);
  Host& h = host(c, b.Daemon);
  if (!h.GatewayCapable) refuse(400, "invalid_request", b.Daemon + " does not run the gateway role");
  h.ProxyEnabled = b.Enabled;
  c.account.audit("daemon.proxy", fmt::format("{} {}", b.Daemon, b.Enabled ? "on" : "off"));
  return ok();
}

bool httpURL(std::string_view u) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (strs::hasPrefix(u, scheme) && u.size() > scheme.size() && u[scheme.size()] != '/') return true;
  }
  return false;
}

Reply setDefaultSite(Call& c) {
  auto b = body<apiclient::WebDefaultSite>(c);
  // Starts from the mode alone and copies only the field that mode uses. HTML sent along with
  // redirect is dropped, and changing from custom to refuse discards the page stored before. The
  // reply shows what was kept.
  apiclient::WebDefaultSite stored{b.Mode, "", ""};
  if (b.Mode == "redirect") {
    if (!httpURL(b.URL)) refuse(400, "invalid_request", "redirect needs an absolute http(s) url");
    stored.URL = b.URL;
  } else if (b.Mode == "custom") {
    if (b.HTML.empty()) refuse(400, "invalid_request", "custom needs html");
    stored.HTML = b.HTML;
  } else if (b.Mode != "refuse" && b.Mode != "page" && b.Mode != "404") {
    refuse(400, "invalid_request", "mode must be refuse, page, 404, redirect or custom, not " + strs::quote(b.Mode));
  }
  c.account.DefaultSite = stored;
  c.account.audit("web.default_site", stored.Mode);
  return c.json(stored);
}

// Records one of two kinds of export: a reverse proxy to an upstream URL, or a port on the host or
// in a container. Each kind has its own checks, and the name must be free on the host in either
// case.
Reply addExport(Call& c) {
  auto e = body<apiclient::Export>(c);
  Host& h = host(c, e.Daemon);
  try {
    // Reports a bad name by throwing, which is turned into a 400 here.
    names::ValidateName(e.Name);
  } catch (const errs::Failure& f) {
    refuse(400, "invalid_request", f.error().message());
  }
  if (!e.Auth.empty() && e.Auth != "none" && e.Auth != "halvane") {
    refuse(400, "invalid_request", "auth must be none or halvane, not " + strs::quote(e.Auth));
  }
  // Either sign makes it a proxy. Kind proxy without an upstream comes in here as well and is
  // refused by the URL check.
  if (!e.Upstream.empty() || e.Kind == "proxy") {
    if (!httpURL(e.Upstream)) refuse(400, "invalid_request", "upstream must be an absolute http(s) url");
    if (!h.GatewayCapable) refuse(400, "invalid_request", e.Daemon + " does not run the gateway role");
    if (!e.Proto.empty() && e.Proto != "http") refuse(400, "invalid_request", "a reverse proxy is http");
    e.Kind = "proxy";
    e.Proto = "http";
    // Fields that mean nothing for a proxy are reset, so a port or container sent with the request
    // is not stored.
    e.Port = 0;
    e.Container.clear();
    e.Host.clear();
  } else {
    // Unlike for a proxy, an empty protocol is refused here.
    if (e.Proto != "http" && e.Proto != "tcp" && e.Proto != "udp") {
      refuse(400, "invalid_request", "proto must be http, tcp or udp, not " + strs::quote(e.Proto));
    }
    if (e.Port < 1 || e.Port > 65535) refuse(400, "invalid_request", fmt::format("port {} is out of range", e.Port));
    if (e.Proxy) refuse(400, "invalid_request", "proxy options need an upstream");
    // A container the host does not report is recorded all the same: the
    // host may not have discovered it yet. The export stays pending until
    // the host reports it (settle).
  }
  // A name is taken if the host already reports an app by it or an export for the same daemon has
  // it, applied or still pending. The same name on another daemon is no conflict.
  bool taken = std::any_of(h.Apps.begin(), h.Apps.end(), [&](const auto& a) { return a.Name == e.Name; }) ||
               std::any_of(c.account.Exports.begin(), c.account.Exports.end(),
                           [&](const ManagedExport& m) { return m.Spec.Daemon == e.Daemon && m.Spec.Name == e.Name; });
  if (taken) refuse(409, "conflict", fmt::format("{} already has an app {}", e.Daemon, strs::quote(e.Name)));
  quota(c, "exports");
  c.account.Exports.push_back({e, false, ""});
  c.account.audit("export.add", e.Daemon + "/" + e.Name);
  return ok();
}

// Looks only among the exports kept in the account, so an app that comes from the host's own
// configuration is answered with 404.
Reply removeExport(Call& c) {
  std::string daemon = c.param("daemon"), name = c.param("name");
  host(c, daemon);
  auto& ex = c.account.Exports;
  auto it = std::find_if(ex.begin(), ex.end(),
                         [&](const ManagedExport& m) { return m.Spec.Daemon == daemon && m.Spec.Name == name; });
  if (it == ex.end()) refuse(404, "not_found", fmt::format("no export {} on {}", strs::quote(name), daemon));
  ex.erase(it);
  c.account.audit("export.remove", daemon + "/" + name);
  return ok();
}

// Filled during static initialisation, so addPublishRoutes must not be called from the static
// initialiser of another file, where these could still be empty.
const std::vector<std::string> manageServices = {"services:manage"};
const std::vector<std::string> manageHosts = {"hosts:manage"};

}  // namespace

// Adding and removing share a path and differ by method. The removals read query parameters
// instead of a body. Changing a host's switches or the default site takes hosts:manage; the
// publications take services:manage.
void addPublishRoutes(std::vector<Route>& out) {
  out.push_back({"POST", "/api/v1/proxy-ports", manageServices, addProxyPort});
  out.push_back({"DELETE", "/api/v1/proxy-ports", manageServices, removeProxyPort});
  out.push_back({"POST", "/api/v1/gateways", manageServices, addGateway});
  out.push_back({"DELETE", "/api/v1/gateways", manageServices, removeGateway});
  out.push_back({"POST", "/api/v1/daemons/web", manageHosts, setWeb});
  out.push_back({"POST", "/api/v1/daemons/proxy", manageHosts, setProxy});
  out.push_back({"PUT", "/api/v1/web/default-site", manageHosts, setDefaultSite});
  out.push_back({"POST", "/api/v1/exports", manageServices, addExport});
  out.push_back({"DELETE", "/api/v1/exports", manageServices, removeExport});
}

}  // namespace devconsole
