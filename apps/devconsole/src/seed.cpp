// The demo account. Every row of every listing has at least one example
// here: hosts online, offline and never connected, each app kind, bound and
// pending proxy ports, gateway publications in each state, certificates in
// each state, exports applied and pending, and the account's side records.
#include <fmt/core.h>

#include <chrono>

#include "devconsole/seed.h"

// Records are built with designated initializers that name only the fields
// that matter; the rest are meant to stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devconsole {

using namespace apiclient;

namespace {

// All ages in the seed are whole seconds built from these units, so 3 * day + 2 * hour + 12 *
// minute + 3 comes to 267123.
constexpr int64_t minute = 60, hour = 3600, day = 86400;

// Turns an age into timestamp text for the host records. A larger age gives an earlier instant:
// with now at 1700000000 and an age of 5 * hour + 9 (18009), it formats 1699981991. Records that
// keep times as integers subtract from now themselves.
std::string ago(int64_t now, int64_t seconds) { return formatRFC3339(now - seconds); }

// Other records point at this host's apps by plain text such as "alice/web1/site",
// "alice/web1/dns" and "alice/web1/ssh". Renaming an app here means changing those strings in
// gateways, proxy ports, viewers, grants, probes and domain bindings too.
Host webHost(int64_t now) {
  Host h;
  h.Name = "alice/web1";
  h.Version = "1.4.1";
  h.OS = "linux";
  h.Arch = "amd64";
  h.QuillonVersion = "0.9.2";
  h.RemoteAddr = "203.0.113.10:51234";
  h.ConnectedAt = ago(now, 5 * hour + 9);
  h.LastSeen = ago(now, 4);
  // The apps differ in how they name their backend: docs has a socket path and no host or port,
  // api an IPv6 loopback written without brackets, and redis a container address with "docker" as
  // its source. A listing has to cope with each form.
  h.Apps = {
      App{.Name = "site", .Protocol = "http", .LocalHost = "127.0.0.1", .LocalPort = 8080,
          .PublicHost = "site-web1-alice.halvane.test", .Source = "config", .Auth = "halvane"},
      App{.Name = "api", .Protocol = "http", .LocalHost = "::1", .LocalPort = 9000, .Source = "config"},
      App{.Name = "ssh", .Protocol = "tcp", .LocalHost = "127.0.0.1", .LocalPort = 22, .Source = "config"},
      App{.Name = "dns", .Protocol = "udp", .LocalHost = "127.0.0.1", .LocalPort = 53, .Source = "config"},
      App{.Name = "docs", .Protocol = "http", .LocalPath = "/run/docs/docs.sock", .Source = "config"},
      App{.Name = "redis", .Protocol = "tcp", .LocalHost = "172.17.0.3", .LocalPort = 6379, .Source = "docker"},
  };
  // The host's own port, 15432. The account-level entry for the same host and target in
  // demoAccount listens on 15433, so the two stay separate rows.
  h.ProxyPorts = {
      ProxyPort{.Listen = "127.0.0.1:15432", .Target = "alice/db1/postgres", .Proto = "tcp",
                .Stats = ProxyPortStats{3, 1, 204800, 4096}},
  };
  // Direct links are written from both ends: db1 lists web1 in return, each with the other's
  // address. Change the two together.
  h.Direct = {DirectPeer{"alice/db1", "192.168.1.20:41641"}};
  // The names grafana and redis are what exports() refers to in its Container fields, with the
  // same ports. coredns lists port 53 twice, told apart by protocol alone, and worker covers a
  // container with no image name and no ports.
  h.Containers = {
      Container{"grafana", "grafana/grafana:10.2.0", {ContainerPort{3000, "tcp", 3000}}},
      Container{"redis", "redis:7", {ContainerPort{6379, "tcp", 0}}},
      Container{"coredns", "coredns/coredns:1.11", {ContainerPort{53, "udp", 0}, ContainerPort{53, "tcp", 0}}},
      Container{"worker", "", {}},
  };
  h.QuillonCapable = true;
  h.UpdateCapable = true;
  h.AutoUpdate = true;
  // The two components repeat Version and QuillonVersion above. Hosts that report an update status
  // but set no QuillonVersion pass std::nullopt for the second one.
  h.Update = UpdateStatus{ComponentStatus{"1.4.1", "", "current", 0, ""}, ComponentStatus{"0.9.2", "", "current", 0, ""}};
  return h;
}

Host dbHost(int64_t now) {
  Host h;
  h.Name = "alice/db1";
  h.Version = "1.4.0";
  h.OS = "linux";
  h.Arch = "arm64";
  h.RemoteAddr = "[2001:db8:5::20]:41641";
  h.ConnectedAt = ago(now, 3 * day + 2 * hour + 12 * minute + 3);
  h.LastSeen = ago(now, 11);
  h.Apps = {
      App{.Name = "postgres", .Protocol = "tcp", .LocalHost = "127.0.0.1", .LocalPort = 5432, .Source = "config"},
      App{.Name = "metrics", .Protocol = "http", .LocalHost = "0.0.0.0", .LocalPort = 9100, .Source = "config"},
  };
  // A proxy port from the host's own configuration, written before proto
  // existed: it is tcp.
  h.ProxyPorts = {ProxyPort{.Listen = "127.0.0.1:18080", .Target = "alice/web1/site"}};
  h.Direct = {DirectPeer{"alice/web1", "192.168.1.10:41641"}};
  h.UpdateCapable = true;
  // The pin equals the running version and the status below says "pinned", so this host sits at
  // 1.4.0 although AutoUpdate is on and the account's update target is 1.4.1.
  h.UpdatePin = "1.4.0";
  h.AutoUpdate = true;
  h.Update = UpdateStatus{ComponentStatus{"1.4.0", "", "pinned", 0, ""}, std::nullopt};
  return h;
}

Host gatewayHost(int64_t now) {
  Host h;
  h.Name = "alice/gw";
  h.Version = "1.4.1";
  h.OS = "linux";
  h.Arch = "amd64";
  h.RemoteAddr = "198.51.100.4:40022";
  h.ConnectedAt = ago(now, 12 * minute + 3);
  h.LastSeen = ago(now, 1);
  h.GatewayCapable = true;
  h.EntrypointCapable = true;
  h.WebCapable = true;
  h.WebConfigured = true;
  h.ProxyEnabled = true;
  // One site for each certificate state. NotAfter is an integer in Unix seconds, unlike the text
  // in ConnectedAt, and is set for the active site alone. The blog entry pairs an error with
  // Generation 1, so an error does not imply that the generation is zero.
  h.WebSites = {
      WebSite{.Host = "www.example.com", .State = "active", .Generation = 3, .NotAfter = now + 61 * day,
              .Issuer = true, .Recipients = {"alice/gw2", "alice/edge"}, .Stats = ProxyPortStats{120, 4, 9876543, 12345}},
      WebSite{.Host = "shop.example.com", .State = "pending"},
      WebSite{.Host = "new.example.com", .State = "issuing", .Issuer = true},
      WebSite{.Host = "blog.example.com", .State = "error",
              .Error = "acme: too many certificates already issued for this domain", .Generation = 1},
  };
  h.UpdateCapable = true;
  h.AutoUpdate = true;
  h.Update = UpdateStatus{ComponentStatus{"1.4.1", "", "current", 0, ""}, std::nullopt};
  return h;
}

Host offGatewayHost(int64_t now) {
  Host h;
  h.Name = "alice/gw2";
  h.Version = "1.4.1";
  h.OS = "linux";
  h.Arch = "amd64";
  h.RemoteAddr = "198.51.100.5:40100";
  h.ConnectedAt = ago(now, 2 * day + 45);
  h.LastSeen = ago(now, 3);
  h.GatewayCapable = true;
  h.WebConfigured = true;
  h.WebOff = true;  // the account switched the web option off
  // Generation and NotAfter repeat the values of the issuing entry on alice/gw, and Issuer stays
  // unset because this is the receiving side. Keep both entries in step.
  h.WebSites = {WebSite{.Host = "www.example.com", .State = "active", .Generation = 3, .NotAfter = now + 61 * day}};
  h.AutoUpdate = true;
  return h;
}

Host edgeHost(int64_t now) {
  Host h;
  h.Name = "alice/edge";
  h.Version = "1.4.1";
  h.OS = "linux";
  h.Arch = "amd64";
  h.RemoteAddr = "192.0.2.77:53311";
  h.ConnectedAt = ago(now, 45);
  h.LastSeen = ago(now, 2);
  h.GatewayCapable = true;
  h.WebConfigured = true;
  // The web option is configured here but its listener failed, so the host carries an error and no
  // WebSites, even though alice/gw lists it as a recipient.
  h.WebError = "listen tcp :443: bind: permission denied";
  h.AutoUpdate = false;
  return h;
}

Host laptopHost(int64_t now) {
  Host h;
  h.Name = "alice/laptop";
  h.Version = "1.3.0";
  h.OS = "darwin";
  h.Arch = "arm64";
  h.RemoteAddr = "";  // offline, though it was seen recently
  // Connected 54 hours ago and last seen 48 hours ago, which makes a session of six hours. The
  // open "offline" outage of alice/laptop/jupyter in probes() starts at the same instant as
  // LastSeen.
  h.ConnectedAt = ago(now, 2 * day + 6 * hour);
  h.LastSeen = ago(now, 2 * day);
  h.Apps = {App{.Name = "jupyter", .Protocol = "http", .LocalHost = "127.0.0.1", .LocalPort = 8888, .Source = "config"}};
  h.AutoUpdate = true;
  return h;
}

// Takes no clock because nothing in it is relative to now. All the fields besides the name and the
// two times keep their defaults, which makes it the emptiest host row.
Host neverConnectedHost() {
  Host h;
  h.Name = "alice/pi";
  // A host that never connected carries the formatted text of Unix second 0, not an empty string,
  // so readers must recognise that value as "never".
  h.ConnectedAt = formatRFC3339(0);
  h.LastSeen = formatRFC3339(0);
  return h;
}

Host bobHost(int64_t now) {
  Host h;
  h.Name = "bob/vm1";
  h.Version = "1.3.0";
  h.OS = "linux";
  h.Arch = "amd64";
  h.RemoteAddr = "203.0.113.99:60001";
  h.ConnectedAt = ago(now, 20 * hour);
  h.LastSeen = ago(now, 6);
  h.Apps = {App{.Name = "wiki", .Protocol = "http", .LocalHost = "127.0.0.1", .LocalPort = 3001, .Source = "config"}};
  h.UpdateCapable = true;
  h.AutoUpdate = true;
  // The same version appears as the second value of the component status below, and the audit
  // trail has a matching daemon.update entry from twenty minutes ago.
  h.UpdateTarget = "1.4.1";
  h.Update = UpdateStatus{ComponentStatus{"1.3.0", "1.4.1", "downloading", 0, ""}, std::nullopt};
  return h;
}

// Each entry is the export, whether it has been applied, and an error text. The last two are
// independent: "legacy" is applied and still has an error, while "cache" is not applied and has
// none. The Daemon values must match host names in demoAccount for the states described here to
// make sense.
std::vector<ManagedExport> exports() {
  ProxyOptions wikiOpts;
  wikiOpts.RequestHeaders = {ProxyHeader{"X-Forwarded-Proto", "https"}};
  wikiOpts.ResponseHeaders = {ProxyHeader{"Strict-Transport-Security", "max-age=31536000"}};
  // These options go with the "status" export, whose upstream is an https address, so certificate
  // verification has something to act on there.
  ProxyOptions statusOpts;
  statusOpts.TLSVerify = true;
  statusOpts.UpstreamHost = true;
  statusOpts.ErrorPage = "<h1>Status page is down</h1>";
  return {
      // Applied: an app with a public hostname on web1.
      {Export{.Daemon = "alice/web1", .Name = "grafana", .Container = "grafana", .Port = 3000, .Proto = "http",
              .Public = true, .Auth = "halvane"},
       true, ""},
      // Still starting on an online host.
      {Export{.Daemon = "alice/web1", .Name = "cache", .Container = "redis", .Port = 6379, .Proto = "tcp"}, false, ""},
      // Waiting for an offline host.
      {Export{.Daemon = "alice/laptop", .Name = "notebook", .Port = 8888, .Proto = "http", .Public = true,
              .Host = "127.0.0.1", .Auth = "none"},
       false, ""},
      // Reverse-proxy apps on the gateway: one serving, one failing, one
      // not applied yet.
      {Export{.Daemon = "alice/gw", .Name = "wiki", .Proto = "http", .Public = true, .Auth = "none", .Kind = "proxy",
              .Upstream = "http://10.0.0.5:8080", .Proxy = wikiOpts},
       true, ""},
      {Export{.Daemon = "alice/gw", .Name = "legacy", .Proto = "http", .Public = true, .Kind = "proxy",
              .Upstream = "http://10.0.0.9"},
       true, "dial tcp 10.0.0.9:80: connect: connection refused"},
      {Export{.Daemon = "alice/gw", .Name = "status", .Proto = "http", .Public = true, .Auth = "halvane",
              .Kind = "proxy", .Upstream = "https://10.0.0.7:8443", .Proxy = statusOpts},
       false, ""},
      // Applied, but the host's reverse-proxy switch is off.
      {Export{.Daemon = "alice/gw2", .Name = "intranet", .Proto = "http", .Public = true, .Kind = "proxy",
              .Upstream = "http://intranet.lan"},
       true, ""},
      // A host-port export on another user's host.
      {Export{.Daemon = "bob/vm1", .Name = "board", .Port = 3002, .Proto = "http", .Public = true,
              .Host = "127.0.0.1", .Auth = "halvane"},
       true, ""},
  };
}

// Each outage is a start, an end and a kind, and an end of 0 means it is still going on. For
// alice/web1/site the outage runs from now - 10800 to now - 9600, twenty minutes. Some targets,
// such as alice/gw/legacy, come from exports() and not from a host's Apps.
std::vector<ProbeHistory> probes(int64_t now) {
  return {
      {"alice/web1/site", now - 30 * day, 42, {{now - 3 * hour, now - 3 * hour + 20 * minute, "down"}}},
      {"alice/web1/api", now - 2 * hour, 8, {}},
      {"alice/web1/grafana", now - 10 * day, 65, {{now - 2 * day, now - 2 * day + 5 * minute, "unknown"}}},
      {"alice/db1/postgres", now - 30 * day, 3, {}},
      {"alice/laptop/jupyter", now - 20 * day, 15, {{now - 2 * day, 0, "offline"}}},
      {"alice/gw/legacy", now - 7 * day, 120, {{now - 1 * hour, 0, "down"}}},
  };
}

// Signals in each state: one open and folding, one resolved by hand, and
// one its reporting source raised that went quiet and closed by itself.
SignalBook demoSignals(int64_t now) {
  // The book is filled by calling its own methods with past times, oldest first within each
  // signal, so the states come out of the real transitions and are not typed in. The source w4 is
  // added before the reports that name it.
  SignalBook b;
  b.addSource("w4", now - 5 * day);
  SignalInput backup{.Key = "backup-stale-nas", .Severity = "warning", .Title = "nightly backup older than 26h",
                     .Group = "backups", .TTL = 2 * day};
  std::string backupID = b.report(backup, "", now - 2 * day).Signal.ID;
  b.report(backup, "", now - 2 * day + hour);
  // Resolved 25 hours ago, 22 hours after the second report. With a TTL of two days the signal had
  // not lapsed by then, so it is closed by this call and not by expiry.
  b.resolve(backupID, now - day - hour);
  SignalInput ssh{.Key = "sshd-bruteforce-w4", .Severity = "critical", .Title = "SSH brute force on w4",
                  .Group = "security", .TTL = hour, .Payload = {R"({"ip":"203.0.113.9","attempts":412})"}};
  // The TTL is one hour and the last report comes ten minutes after this one, so the signal runs
  // out 22 hours and 50 minutes before now. The expire call at the end is what closes it.
  b.report(ssh, "w4", now - day);
  ssh.Payload = {R"({"ip":"203.0.113.9","attempts":977})"};
  b.report(ssh, "w4", now - day + 10 * minute);
  // Set by hand to the time of the last w4 report. back() is the right entry because this function
  // adds a single source.
  b.Sources.back().LastUsedAt = now - day + 10 * minute;
  SignalInput disk{.Key = "disk-full-db1", .Severity = "error", .Title = "/var on db1 above 95%",
                   .Detail = "postgres WAL is filling /var; the nightly vacuum did not run", .Group = "storage",
                   .TTL = 6 * hour};
  // The loop variable hides the ago() function and is a plain number of seconds. The ages run from
  // oldest to newest, and the gaps of 140 and 30 minutes are well inside the six-hour TTL, so the
  // three reports belong to one open signal.
  for (auto [ago, pct] : std::initializer_list<std::pair<int64_t, int>>{{3 * hour, 96}, {40 * minute, 97}, {10 * minute, 98}}) {
    // Doubled braces are fmt's escape for literal ones; the single {} takes the percentage. The
    // first pass gives {"mount":"/var","used_pct":96,"host":"alice/db1"}.
    disk.Payload = {fmt::format(R"({{"mount":"/var","used_pct":{},"host":"alice/db1"}})", pct)};
    b.report(disk, "", now - ago);
  }
  // Must come after the reports. At now the sshd signal is past its TTL, while the disk signal,
  // last reported ten minutes ago, has 5 hours and 50 minutes left and stays open.
  b.expire(now);
  return b;
}

// Claims in each kind of state: an exact name on the global front and a
// wildcard on the edge, both live with their records published and a
// hostname bound; one waiting for DNS; and another account's claim, so
// claiming that name is refused.
void seedDomains(Account& a, int64_t now) {
  // Puts a claim into its verified state. CertReadyAt copies VerifiedAt, so that has to be
  // assigned first. The DNS entries come from composeRecords for the same claim, which keeps the
  // emulated DNS in agreement with what the account asks for.
  auto live = [&](Claim& c, int64_t since) {
    auto& d = c.Record;
    d.Claimed = d.Active = d.CertOK = true;
    d.VerifiedAt = now - since;
    d.CertCheckedAt = now - 4 * minute;
    c.CertReadyAt = d.VerifiedAt;
    for (const auto& r : composeRecords(a, c)) a.Domains.DNS.push_back({r.Type, r.Name, r.Value, 0});
  };
  // Records a hostname twice: as a binding and as an issued certificate. The binding takes a copy
  // of host, because the second push moves it away; swapping the two would leave the binding with
  // a moved-from name.
  auto bind = [&](const Claim& c, std::string host, std::string target, bool bot, int64_t since) {
    DomainBinding b{.Host = host, .Domain = c.Record.Domain, .Owner = c.Record.Owner, .Target = std::move(target),
                    .CreatedAt = now - since, .BotProtection = bot};
    a.Domains.Bindings.push_back(std::move(b));
    a.Domains.Issued.push_back({std::move(host), c.Record.Domain, "example.com", now - since});
  };
  // The ages tell a consistent story: claimed 61 days ago, verified 60 days ago, bound 59 days
  // ago. Keep them descending when changing one.
  live(addClaim(a, "www.example.com", "alice", {"global", "", std::nullopt}, now - 61 * day), 60 * day);
  // back() means the claim added on the line before, so each bind has to follow its own claim
  // before another is added.
  bind(a.Domains.Claims.back(), "www.example.com", "alice/web1/site", true, 59 * day);
  live(addClaim(a, "*.preview.example.com", "alice", {"edge", "", std::nullopt}, now - 13 * day), 12 * day);
  // A wildcard cannot be contacted as such, so the probe uses a concrete name below it.
  a.Domains.Claims.back().Record.ProbeHost = "hv5d0c2e11.preview.example.com";
  a.Domains.Claims.back().Record.ProbeAt = now - 4 * minute;
  bind(a.Domains.Claims.back(), "pr-7.preview.example.com", "alice/web1/api", false, 3 * day);
  // Left out of live() on purpose of its state: no verification time and no published DNS records,
  // just the error from the last look.
  addClaim(a, "docs.example.org", "alice", {}, now - 2 * hour).Record.LastError = "no TXT record at _halvane-challenge.docs.example.org yet";
  live(addClaim(a, "shared.example.net", "bob", {}, now - 31 * day), 30 * day);
  a.Domains.LastPass = now - 4 * minute;
}

// Folders in every state a listing tells apart: shared at and below the
// ceiling, not shared, awaiting re-confirmation, no longer declared, errored,
// and on an offline host.
FolderState folders() {
  // Every folder starts as "active"; rows that need another state are changed below. A folder that
  // is not shared is passed an empty mode.
  auto folder = [](const char* daemon, const char* name, const char* ceiling, bool enabled, const char* mode) {
    DeclaredFolder f;
    f.Daemon = daemon;
    f.Name = name;
    f.Ceiling = ceiling;
    f.Enabled = enabled;
    f.Mode = mode;
    f.State = "active";
    return f;
  };
  FolderState s;
  // The lines below address these rows by position, 0 for photos up to 6 for notes, so a new row
  // belongs at the end or the indexes must be adjusted. backups has ceiling "rw" and mode "ro",
  // the case of sharing below the ceiling.
  s.Declared = {folder("alice/web1", "photos", "rw", true, "rw"), folder("alice/web1", "backups", "rw", true, "ro"),
                folder("alice/db1", "dumps", "ro", false, ""),     folder("alice/db1", "scratch", "rw", true, "rw"),
                folder("alice/db1", "media", "ro", true, "ro"),     folder("alice/web1", "old-share", "ro", true, "ro"),
                folder("alice/laptop", "notes", "rw", true, "rw"), folder("bob/vm1", "wiki-data", "rw", false, "")};
  s.Declared[0].FreeBytes = 1319413953331;  // 1.2 TiB
  // Exactly 50 GiB; the 1536 bytes of the dumps folder are 1.5 KiB. Together the sizes exercise
  // different units.
  s.Declared[1].FreeBytes = 53687091200;
  s.Declared[1].Confinement = "landlock";
  s.Declared[2].FreeBytes = 1536;
  // Withdrawing and declaring the folder again is what brings it to awaiting re-confirmation, so
  // the order of the two calls matters. The index 3 below counts on scratch still being in its old
  // place afterwards.
  s.undeclare("alice/db1", "scratch");
  s.declare("alice/db1", "scratch", "rw");
  s.Declared[3].State = "active";
  s.Declared[4].State = "error";
  s.Declared[4].Error = "stat /srv/media: no such file or directory";
  // Unlike scratch, this one is not declared again, which leaves it as the folder that is no
  // longer declared.
  s.undeclare("alice/web1", "old-share");
  s.Declared[6].State.clear();  // its host is offline
  return s;
}

}  // namespace

// Builds the whole account from one reading of the clock, so ages in different records line up.
// Passing a fixed time gives the same offsets from a known instant, while 0 selects the current
// system time, as the Server constructor does.
Account demoAccount(int64_t now) {
  if (now == 0) {
    now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  Account a;
  a.Username = "alice";
  a.Info = Info{.Version = "0.42.0",
                .ControlPort = "7443",
                .Domain = "halvane.test",
                .DaemonImage = "registry.halvane.test/halvaned:1.4.1",
                .UpdateTarget = "1.4.1",
                .PushHost = "push.halvane.test",
                .EdgeCNAME = "edge.halvane.test",
                .EdgeIPs = {"192.0.2.10", "2001:db8::10"}};
  // The values are JSON text, not plain strings: 10 is a number, and the plan name carries its own
  // quotes.
  a.Quotas = {{"daemons", {"10"}}, {"exports", {"25"}}, {"proxy_ports", {"20"}}, {"gateways", {"10"}},
              {"viewers", {"50"}}, {"grants", {"50"}},  {"domains", {"6"}},      {"plan", {"\"team\""}}};
  a.Hosts = {webHost(now),        dbHost(now),        gatewayHost(now),    offGatewayHost(now),
             edgeHost(now),       laptopHost(now),    neverConnectedHost(), bobHost(now)};
  a.Exports = exports();
  // The bound entry has counters; the two pending ones have none. The laptop's entry also has an
  // empty protocol.
  a.ProxyPorts = {
      {"alice/web1", "127.0.0.1:15433", "tcp", "alice/db1/postgres", true, ProxyPortStats{12, 0, 5242880, 0}},
      {"alice/laptop", "127.0.0.1:18888", "", "alice/web1/site", false, std::nullopt},
      {"alice/db1", "127.0.0.1:15353", "udp", "alice/web1/dns", false, std::nullopt},
  };
  // Applied entries carry a state, while those still pending leave it empty. One active entry has
  // counters and another has none, so a listing cannot take them for granted.
  a.Gateways = {
      {Gateway{"alice/gw", 8443, "tcp", "alice/web1/site"}, true, "active", "", ProxyPortStats{40, 2, 1048576, 2048}},
      {Gateway{"alice/gw", 5353, "udp", "alice/web1/dns"}, true, "error",
       "listen udp :5353: bind: address already in use", std::nullopt},
      {Gateway{"alice/gw", 2222, "tcp", "alice/web1/ssh"}, true, "active", "", std::nullopt},
      {Gateway{"alice/gw", 25432, "", "alice/db1/postgres"}, false, "", "", std::nullopt},
      {Gateway{"alice/gw2", 8080, "tcp", "bob/vm1/wiki"}, false, "", "", std::nullopt},
  };
  a.Users = {
      UserInfo{"alice", "admin", now - 400 * day, true, "alice@example.com"},
      UserInfo{"bob", "user", now - 90 * day, false, "bob@example.com"},
      UserInfo{"carol", "user", now - 7 * day, true, "carol@example.org"},
  };
  a.Viewers = {
      {"alice/web1/site", "bob"},
      {"alice/web1/site", "carol"},
      {"alice/web1/grafana", "bob"},
  };
  a.Grants = {
      {"alice/db1/postgres", "bob"},
      {"alice/web1/ssh", "carol"},
  };
  // The times follow the reports below: complaints 6 and 5.5 hours ago, then the takedown 5 hours
  // ago, which the audit trail repeats. The second entry shows a takedown without a reason.
  a.Takedowns = {
      {"legacy-gw-alice.halvane.test", "phishing kit reported by two visitors", now - 5 * hour},
      {"old-web1-alice.halvane.test", "", now - 40 * day},
  };
  a.Reports = {
      {1, "legacy-gw-alice.halvane.test", "fake bank login page", now - 6 * hour},
      {2, "legacy-gw-alice.halvane.test",
       // Byte 57 falls inside the "Ü": a cut there splits a character.
       "Die Seite zeigt eine gefälschte Anmeldemaske der Bank: Überweisungen gehen an 198.51.100.23.\n"
       "Bitte prüfen — gemeldet über das Formular. 🙏",
       now - 5 * hour - 30 * minute},
      // Exactly sixty bytes: shown whole.
      {3, "site-web1-alice.halvane.test", "spam links in the footer of every page, seen twice this week", now - 2 * day},
  };
  struct Event {
    int64_t ago;
    const char* action;
    const char* detail;
  };
  // Listed oldest first, because IDs are handed out in this order and should rise with time.
  for (const Event& e : std::initializer_list<Event>{
           {30 * day, "user.create", "carol"},
           {20 * day, "grant.add", "alice/db1/postgres -> bob"},
           {10 * day, "export.add", "alice/web1/grafana"},
           {9 * day, "viewer.add", "alice/web1/site -> carol"},
           {3 * day, "proxy_port.add", "alice/web1 127.0.0.1:15433 -> alice/db1/postgres"},
           {1 * day, "gateway.add", "alice/gw :8443/tcp -> alice/web1/site"},
           {5 * hour, "takedown.add", "legacy-gw-alice.halvane.test"},
           {20 * minute, "daemon.update", "bob/vm1 -> 1.4.1"},
       }) {
    // The ID is the size before the push plus one, so the first event gets 1 and the eighth gets
    // 8.
    a.Audit.push_back({static_cast<int64_t>(a.Audit.size() + 1), e.action, e.detail, now - e.ago});
  }
  a.Usage = {
      {"alice/web1/site", 73400320, 1288490188},
      {"alice/web1/grafana", 1048576, 52428800},
      {"alice/db1/postgres", 5242880, 0},
      {"bob/vm1/board", 0, 0},
  };
  // The expected statuses show three notations: a range, a comma-separated list and a single code.
  a.HealthChecks = {
      {"alice/web1", "site", "/healthz", "200-299", false},
      {"alice/web1", "api", "/", "200,401", false},
      {"alice/db1", "metrics", "/metrics", "200", true},
  };
  a.Probes = probes(now);
  a.Updates = Updates{"dev", "1.4.1", true, "1.4.1", {"1.3.0", "1.4.0", "1.4.1"}, "https://dist.halvane.test/halvaned"};
  a.DefaultSite = WebDefaultSite{"page", "", ""};
  // Receives the whole account and hands it to addClaim and composeRecords, so it runs after the
  // username, Info and hosts are filled in.
  seedDomains(a, now);
  a.Folders = folders();
  seedDemoMonitors(a, now);
  seedDemoWatchdogs(a.Watchdogs, now);
  a.Signals = demoSignals(now);
  return a;
}

}  // namespace devconsole
