// The account snapshot of GET /api/v1/topology: hosts, their apps and
// publications, and the routes between them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "jsonio/record.h"

namespace apiclient {

// A text that older Consoles send as a JSON number: it decodes from either
// and always encodes as a string.
struct NumericText : std::string {
  using std::string::string;
  // The inherited constructors leave out the base's copy and move, so this one lets a std::string
  // convert implicitly. It takes the text by value and moves it in, which saves a copy when the
  // caller passes a temporary.
  NumericText(std::string s) : std::string(std::move(s)) {}
};

}  // namespace apiclient

// Placed between two apiclient blocks because a specialization has to be declared in a namespace
// that encloses the primary template. It must also be visible before any code encodes or decodes a
// NumericText, so keep it above the records that use one.
template <>
struct jsonio::Codec<apiclient::NumericText> {
  // The base string is written, whichever form was read, so a decoded number 443 leaves again as
  // "443".
  static void write(Writer& w, const apiclient::NumericText& v) { w.string(v); }
  static void read(Reader& r, apiclient::NumericText& v) {
    // Looking at the kind first consumes nothing, so the matching read call below still finds the
    // whole value.
    switch (r.peek()) {
      case Kind::String:
        v = apiclient::NumericText(r.readString());
        return;
      case Kind::Number:
        // The text is built straight from what the reader returns, without a detour through an
        // integer, so the number 443 becomes the text 443.
        v = apiclient::NumericText(std::string(r.readNumber()));
        return;
      default:
        // Anything that is neither string nor number ends here, null included, and v is not
        // assigned on this path. The message names only the string, the form that is written,
        // although a number is accepted too.
        detail::gotMismatch(r, "string");
    }
  }
  // Tests the length of the text, not its numeric value: a decoded 0 is the text "0" and does not
  // count as empty.
  static bool empty(const apiclient::NumericText& v) { return v.empty(); }
};

// The schema of a NumericText is a string's. Declared without pulling in the
// schema header: the body only resolves where schema.h is included.
namespace jsonio {
// Has to agree with the primary template in schema.h, two type parameters included. A default
// argument may not be given twice, so none is repeated here and the code below spells out void.
template <class T, class>
struct SchemaOf;
template <>
struct SchemaOf<apiclient::NumericText, void> {
  // For a complete O the size is never 0, so S is always std::string. The test exists to make S
  // depend on O, which puts off the use of SchemaOf<S, void> until get is instantiated. Naming
  // std::string directly would demand its schema here, where only the declaration is known.
  template <class O, class S = std::conditional_t<sizeof(O) != 0, std::string, O>>
  static auto get(const O& o) {
    // Hands the same options on unchanged, so they act on this text as on any string.
    return SchemaOf<S, void>::get(o);
  }
};
}  // namespace jsonio

namespace apiclient {

// Proxy ports, gateway publications and web sites share this record. Direct and relayed traffic
// are counted apart, so a total is their sum: 300 direct and 100 relayed bytes make 400, a quarter
// of them over the relay.
struct ProxyPortStats {
  int64_t DirectFlows = 0, RelayFlows = 0, DirectBytes = 0, RelayBytes = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<ProxyPortStats>;
    return std::make_tuple(F::req("direct_flows", &ProxyPortStats::DirectFlows, "flows carried over direct links"),
                           F::req("relay_flows", &ProxyPortStats::RelayFlows, "flows carried over the relay"),
                           F::req("direct_bytes", &ProxyPortStats::DirectBytes, "bytes carried over direct links"),
                           F::req("relay_bytes", &ProxyPortStats::RelayBytes, "bytes carried over the relay"));
  }
};

struct App {
  std::string Name, Protocol, LocalHost;
  // Host and port are written even when the app serves on a LocalPath instead, so check LocalPath
  // first; otherwise an address could be built from an empty host and port 0.
  int64_t LocalPort = 0;
  // For Auth, both empty and "none" mean that anyone can open the app. Compare with "halvane"; a
  // test for non-empty text would take "none" for a sign-in requirement.
  std::string LocalPath, PublicHost, Source, Auth, Kind, Upstream, Error;
  static auto jsonFields() {
    using F = jsonio::Fields<App>;
    return std::make_tuple(
        F::req("name", &App::Name, "the app's name on its host"),
        F::req("protocol", &App::Protocol, "http, tcp or udp"),
        F::req("local_host", &App::LocalHost, "host part of the address the app serves on, on its own host"),
        F::req("local_port", &App::LocalPort, "port of that address"),
        F::omit("local_path", &App::LocalPath, "a local path the app serves on instead of a host and port"),
        F::omit("public_host", &App::PublicHost, "the app's public hostname, when it has one"),
        F::omit("source", &App::Source, "where the app came from: config, docker or console"),
        F::omit("auth", &App::Auth, "halvane when visitors must sign in; empty or none when anyone can"),
        F::omit("kind", &App::Kind, "proxy for an HTTP Reverse Proxy app"),
        F::omit("upstream", &App::Upstream, "the URL a proxy app reaches on the host's own network"),
        F::omit("error", &App::Error, "why the host is not serving this proxy app"));
  }
};

struct ProxyPort {
  // Listen is a joined host:port text, unlike the numeric Port of a Gateway, so it must be split
  // before the two can be compared.
  std::string Listen, Target, Proto, Source;
  // Unset means no figures were given, which differs from a record of zeros, where nothing has
  // been carried.
  std::optional<ProxyPortStats> Stats;
  static auto jsonFields() {
    using F = jsonio::Fields<ProxyPort>;
    return std::make_tuple(F::req("listen", &ProxyPort::Listen, "host:port the proxy port listens on, on its host"),
                           F::req("target", &ProxyPort::Target, "the app it reaches"),
                           F::omit("proto", &ProxyPort::Proto, "empty means tcp"),
                           F::omit("source", &ProxyPort::Source, "console when the Console assigned it"),
                           F::omit("stats", &ProxyPort::Stats, "flows and bytes carried"));
  }
  // The protocol, tcp when unset.
  std::string protocol() const { return Proto.empty() ? "tcp" : Proto; }
};

struct DirectPeer {
  std::string Peer, Addr;
  static auto jsonFields() {
    using F = jsonio::Fields<DirectPeer>;
    return std::make_tuple(F::req("peer", &DirectPeer::Peer, "the other host"),
                           F::req("addr", &DirectPeer::Addr, "the address used"));
  }
};

struct ContainerPort {
  int64_t Port = 0;
  std::string Proto;
  // 0 stands for a port that is not published on the host and is left out of the JSON. A container
  // serving on 80 and reachable at 8080 has Port 80 and Published 8080.
  int64_t Published = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<ContainerPort>;
    return std::make_tuple(F::req("port", &ContainerPort::Port, "port inside the container"),
                           F::req("proto", &ContainerPort::Proto, "tcp or udp"),
                           F::omit("published", &ContainerPort::Published, "the host port it is published on"));
  }
};

struct Container {
  std::string Name, Image;
  std::vector<ContainerPort> Ports;
  static auto jsonFields() {
    using F = jsonio::Fields<Container>;
    return std::make_tuple(F::req("name", &Container::Name, "container name"),
                           F::omit("image", &Container::Image, "container image"),
                           F::omit("ports", &Container::Ports, "ports the container exposes"));
  }
};

struct ProxyHeader {
  std::string Name, Value;
  static auto jsonFields() {
    using F = jsonio::Fields<ProxyHeader>;
    return std::make_tuple(F::req("name", &ProxyHeader::Name, "header name"),
                           F::req("value", &ProxyHeader::Value, "header value"));
  }
};

struct ProxyOptions {
  // Lists of pairs rather than maps, so the order is kept and a header name may occur more than
  // once.
  std::vector<ProxyHeader> RequestHeaders, ResponseHeaders;
  bool TLSVerify = false;
  std::string ErrorPage;
  bool UpstreamHost = false;
  static auto jsonFields() {
    using F = jsonio::Fields<ProxyOptions>;
    return std::make_tuple(
        F::omit("request_headers", &ProxyOptions::RequestHeaders, "headers set on every request to the upstream"),
        F::omit("response_headers", &ProxyOptions::ResponseHeaders, "headers set on every response to the visitor"),
        F::omit("tls_verify", &ProxyOptions::TLSVerify, "verify the upstream's TLS certificate"),
        F::omit("error_page", &ProxyOptions::ErrorPage, "HTML shown on 502 and 504"),
        F::omit("upstream_host", &ProxyOptions::UpstreamHost, "send the upstream's host as Host"));
  }
};

// One record covers three shapes: Container set, with Port inside it; Host set, with Port on the
// host itself; or Kind "proxy", with Upstream and Proxy. Decide the shape before reading Port.
// Daemon and Name together identify an export, and RemoveExport takes both.
struct Export {
  std::string Daemon, Name, Container;
  int64_t Port = 0;
  std::string Proto;
  // Has meaning only for Proto "http"; a tcp or udp export gets no public hostname from it.
  bool Public = false;
  std::string Host, Auth, Kind, Upstream;
  // Unset for exports of the other shapes; test it before use, as dereferencing an empty optional
  // is undefined behaviour.
  std::optional<ProxyOptions> Proxy;
  static auto jsonFields() {
    using F = jsonio::Fields<Export>;
    return std::make_tuple(
        F::req("daemon", &Export::Daemon, "the host, username/daemon"), F::req("name", &Export::Name, "the app name"),
        F::omit("container", &Export::Container, "the container to reach; empty for a host-port or proxy export"),
        F::req("port", &Export::Port, "the port to reach (inside the container, or on the host)"),
        F::req("proto", &Export::Proto, "http, tcp or udp"),
        F::req("public", &Export::Public, "a public HTTPS hostname is requested (http only)"),
        F::omit("host", &Export::Host, "dial address on the host itself, for a host-port export"),
        F::omit("auth", &Export::Auth, "edge access: none or halvane"),
        F::omit("kind", &Export::Kind, "proxy for an HTTP Reverse Proxy export"),
        F::omit("upstream", &Export::Upstream, "the upstream URL of a proxy export"),
        F::omit("proxy", &Export::Proxy, "options of a proxy export"));
  }
};

// Host, port and protocol together name a publication, as RemoveGateway takes all three: tcp 53
// and udp 53 on one host are two different ones.
struct Gateway {
  std::string Daemon;
  int64_t Port = 0;
  std::string Proto, Target;
  static auto jsonFields() {
    using F = jsonio::Fields<Gateway>;
    return std::make_tuple(F::req("daemon", &Gateway::Daemon, "the gateway host"),
                           F::req("port", &Gateway::Port, "host port published on the gateway machine"),
                           F::req("proto", &Gateway::Proto, "tcp or udp"),
                           F::req("target", &Gateway::Target, "the app published"));
  }
  // Compare through this rather than Proto, since "" and "tcp" mean the same: two records for port
  // 443, one with each spelling, would otherwise look different. The result is a new string, not a
  // reference into the record.
  std::string protocol() const { return Proto.empty() ? "tcp" : Proto; }
};

// Carries no host name because it sits inside the Daemon it belongs to. Pair it with a Gateway of
// that host by Port and protocol().
struct GatewayStatus {
  int64_t Port = 0;
  // State has a third case besides active and error: empty, for a publication not applied yet, so
  // "not active" does not imply a failure.
  std::string Proto, Target, State, Error;
  std::optional<ProxyPortStats> Stats;
  static auto jsonFields() {
    using F = jsonio::Fields<GatewayStatus>;
    return std::make_tuple(F::req("port", &GatewayStatus::Port, "host port on the gateway"),
                           F::req("proto", &GatewayStatus::Proto, "empty means tcp"),
                           F::req("target", &GatewayStatus::Target, "the app published"),
                           F::req("state", &GatewayStatus::State, "active or error; empty means not applied yet"),
                           F::omit("error", &GatewayStatus::Error, "why it is not active"),
                           F::omit("stats", &GatewayStatus::Stats, "flows and bytes carried"));
  }
  // Applies the same default as Gateway::protocol(), which is what makes the two comparable.
  std::string protocol() const { return Proto.empty() ? "tcp" : Proto; }
};

struct WebSite {
  std::string Host, State, Error;
  // Both are left out of the JSON at 0. Test NotAfter for 0 before using it as a date, or a site
  // without a certificate time reads as one that expired in 1970.
  int64_t Generation = 0, NotAfter = 0;
  bool Issuer = false;
  std::vector<std::string> Recipients;
  // Unset when no figures were given, as with proxy ports.
  std::optional<ProxyPortStats> Stats;
  static auto jsonFields() {
    using F = jsonio::Fields<WebSite>;
    return std::make_tuple(F::req("host", &WebSite::Host, "hostname"),
                           F::req("state", &WebSite::State, "active, pending, issuing or error"),
                           F::omit("error", &WebSite::Error, "why it is not active"),
                           F::omit("generation", &WebSite::Generation, "certificate generation"),
                           F::omit("not_after", &WebSite::NotAfter, "expiry of the served certificate, Unix seconds"),
                           F::omit("issuer", &WebSite::Issuer, "this host obtains the certificate"),
                           F::omit("recipients", &WebSite::Recipients, "hosts this one shared the certificate key with"),
                           F::omit("stats", &WebSite::Stats, "flows and bytes carried"));
  }
};

struct ComponentStatus {
  // Version is what is installed now and Target what it is moving to; an empty Target means no
  // move was reported, so do not show it as a version.
  std::string Version, Target, State;
  int64_t BlockedBy = 0;
  std::string Error;
  static auto jsonFields() {
    using F = jsonio::Fields<ComponentStatus>;
    return std::make_tuple(F::req("version", &ComponentStatus::Version, "installed version"),
                           F::omit("target", &ComponentStatus::Target, "version it is moving to"),
                           F::req("state", &ComponentStatus::State, "update state, for example current"),
                           F::omit("blocked_by", &ComponentStatus::BlockedBy, "what blocks the update"),
                           F::omit("error", &ComponentStatus::Error, "why the update is not progressing"));
  }
};

struct UpdateStatus {
  ComponentStatus Halvaned;
  // Optional, unlike the agent's own status, so a host can report its agent alone; check it before
  // reading.
  std::optional<ComponentStatus> Quillon;
  static auto jsonFields() {
    using F = jsonio::Fields<UpdateStatus>;
    return std::make_tuple(F::req("halvaned", &UpdateStatus::Halvaned, "the agent"),
                           F::omit("quillon", &UpdateStatus::Quillon, "the terminal application"));
  }
};

struct Daemon {
  // RemoteAddr doubles as the online mark that Online() tests. It is written even when empty, and
  // a record built by hand without it counts as offline.
  std::string Name, Version, OS, Arch, QuillonVersion, RemoteAddr;
  // These are texts, while other records here count Unix seconds, so parse them before comparing
  // the two kinds.
  std::string ConnectedAt, LastSeen;  // RFC 3339
  std::vector<App> Apps;
  // Both lists hold the same type, but only ProxyPorts are bound. A view of everything assigned to
  // the host has to read both, and a check for what can be reached now only the first.
  std::vector<ProxyPort> ProxyPorts, PendingAssigned;
  std::vector<DirectPeer> Direct;
  std::vector<Container> Containers;
  std::vector<Export> PendingExports;
  bool GatewayCapable = false;
  // Live state comes as GatewayStatus, while publications still waiting are plain Gateway records
  // without a state; a full view reads both lists.
  std::vector<GatewayStatus> GatewayPorts;
  std::vector<Gateway> PendingGateways;
  bool EntrypointCapable = false, WebCapable = false;
  std::string WebError;
  std::vector<WebSite> WebSites;
  // WebConfigured is the host's own setting, WebOff the account's switch and WebCapable whether
  // the option is listening. They are separate inputs, so WebConfigured and WebOff can both be
  // true; do not judge whether the web option runs from one of them.
  bool ProxyEnabled = false, WebConfigured = false, WebOff = false, QuillonCapable = false, UpdateCapable = false;
  // UpdateTarget is where the host is heading, UpdatePin the version it is held at; either may be
  // empty by itself.
  std::string UpdateTarget, UpdatePin;
  bool AutoUpdate = false;
  // Unset means no live update state was given; UpdateTarget and UpdatePin can still be filled.
  std::optional<UpdateStatus> Update;

  // A host is online exactly when it is connected from somewhere.
  bool Online() const { return !RemoteAddr.empty(); }

  // A member added to the struct has to be listed here too, or it is neither read nor written and
  // silently keeps its default.
  static auto jsonFields() {
    using F = jsonio::Fields<Daemon>;
    return std::make_tuple(
        F::req("name", &Daemon::Name, "fully qualified host name"),
        F::omit("version", &Daemon::Version, "agent version the host reports"),
        F::omit("os", &Daemon::OS, "operating system"), F::omit("arch", &Daemon::Arch, "processor architecture"),
        F::omit("quillon_version", &Daemon::QuillonVersion, "terminal application version"),
        F::req("remote_addr", &Daemon::RemoteAddr, "address the host is connected from; empty while offline"),
        F::req("connected_at", &Daemon::ConnectedAt, "start of the current connection"),
        F::req("last_seen", &Daemon::LastSeen, "last contact"), F::req("apps", &Daemon::Apps, "apps the host serves"),
        F::req("proxy_ports", &Daemon::ProxyPorts, "proxy ports bound on the host"),
        F::omit("pending_assigned", &Daemon::PendingAssigned, "proxy ports assigned but not bound yet"),
        F::omit("direct", &Daemon::Direct, "direct links to other hosts"),
        F::omit("containers", &Daemon::Containers, "containers the host discovered"),
        F::omit("pending_exports", &Daemon::PendingExports, "exports not applied yet"),
        F::omit("gateway_capable", &Daemon::GatewayCapable, "runs the gateway role"),
        F::omit("gateway_ports", &Daemon::GatewayPorts, "gateway publications with their live state"),
        F::omit("pending_gateways", &Daemon::PendingGateways, "gateway publications not applied yet"),
        F::omit("entrypoint_capable", &Daemon::EntrypointCapable, "can be a domain's own entrypoint"),
        F::omit("web_capable", &Daemon::WebCapable, "the web option is listening"),
        F::omit("web_error", &Daemon::WebError, "why the web option is not serving"),
        F::omit("web_sites", &Daemon::WebSites, "hostnames served over HTTPS"),
        F::omit("proxy_enabled", &Daemon::ProxyEnabled, "the HTTP Reverse Proxy is on"),
        F::omit("web_configured", &Daemon::WebConfigured, "the host's configuration enables the web option"),
        F::omit("web_off", &Daemon::WebOff, "the account switched the web option off"),
        F::omit("quillon_capable", &Daemon::QuillonCapable, "supports the terminal application"),
        F::omit("update_capable", &Daemon::UpdateCapable, "the agent can replace itself"),
        F::omit("update_target", &Daemon::UpdateTarget, "version this host is being moved to"),
        F::omit("update_pin", &Daemon::UpdatePin, "version this host is pinned to"),
        F::req("auto_update", &Daemon::AutoUpdate, "takes part in fleet rollouts"),
        F::omit("update", &Daemon::Update, "live update state"));
  }
};

// Refers to its host and app by name, not by pointer or index, so a route stays valid when it is
// handed over by itself, as TopologyEach does, or when the host list is reordered.
struct Route {
  std::string Host, Daemon, App;
  static auto jsonFields() {
    using F = jsonio::Fields<Route>;
    return std::make_tuple(F::req("host", &Route::Host, "public hostname"), F::req("daemon", &Route::Daemon, "host"),
                           F::req("app", &Route::App, "app"));
  }
};

struct Topology {
  std::string Version, Domain, GeneratedAt;
  // Holds the hosts with all their nested lists, so its size grows with the account; the streaming
  // reads of InventoryAPI exist to avoid filling it.
  std::vector<Daemon> Daemons;
  std::vector<Route> Routes;
  // These entries have no description because their names carry the meaning; the text argument is
  // optional.
  static auto jsonFields() {
    using F = jsonio::Fields<Topology>;
    return std::make_tuple(F::req("version", &Topology::Version), F::req("domain", &Topology::Domain),
                           F::req("generated_at", &Topology::GeneratedAt), F::req("daemons", &Topology::Daemons),
                           F::req("routes", &Topology::Routes));
  }
};

}  // namespace apiclient
