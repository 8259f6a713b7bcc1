// Synthetic accounts for the listing benchmarks.
#include <charconv>

#include <fmt/core.h>

#include "devconsole/seed.h"
#include "errs/error.h"
#include "strs/strs.h"

// Records are built with designated initializers that name only the fields
// that matter; the rest are meant to stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devconsole {

using namespace apiclient;

namespace {

// Large enough for any benchmark, small enough to stay in memory.
constexpr int64_t maxHosts = 1'000'000, maxApps = 10'000'000;

// Finds the field of spec that a key sets, through a table of member pointers, or nullptr for an
// unknown key. The pointer leads into the caller's spec, so writing through it sets the count. A
// new kind of record needs a row here as well as its field.
int64_t* countOf(GenerateSpec& spec, std::string_view key) {
  static const std::pair<const char*, int64_t GenerateSpec::*> keys[] = {
      {"hosts", &GenerateSpec::hosts},         {"apps", &GenerateSpec::apps},
      {"containers", &GenerateSpec::containers}, {"exports", &GenerateSpec::exports},
      {"gateways", &GenerateSpec::gateways},   {"domains", &GenerateSpec::domains},
      {"watchdogs", &GenerateSpec::watchdogs}, {"monitors", &GenerateSpec::monitors},
      {"signals", &GenerateSpec::signals},     {"sources", &GenerateSpec::sources},
      {"folders", &GenerateSpec::folders}};
  for (const auto& [name, member] : keys) {
    if (key == name) return &(spec.*member);
  }
  return nullptr;
}

// Hexadecimal that looks random and is the same for the same input.
std::string hexOf(uint64_t seed, size_t digits) {
  std::string out;
  while (out.size() < digits) {
    // Each round steps the seed, with unsigned arithmetic that wraps by definition, and folds the
    // high bits into the low ones before printing. A round yields 16 digits, so 32 digits take two
    // rounds; the resize below cuts any surplus when digits is not a multiple of 16.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    out += fmt::format("{:016x}", seed ^ (seed >> 29));
  }
  out.resize(digits);
  return out;
}

}  // namespace

// Reads text such as hosts=3,apps=10 into a spec. Counts not named keep the defaults of
// GenerateSpec, and a key given twice takes its last value.
GenerateSpec parseGenerateSpec(std::string_view text) {
  GenerateSpec spec;
  bool haveHosts = false;
  for (const auto& part : strs::split(text, ",")) {
    auto eq = part.find('=');
    std::string key = eq == std::string::npos ? part : part.substr(0, eq);
    // A key without '=' gets an empty value, which the count check below refuses.
    std::string val = eq == std::string::npos ? std::string() : part.substr(eq + 1);
    int64_t* dst = countOf(spec, key);
    if (!dst) errs::raisef("generate: unknown key {} (want hosts=N,apps=M)", strs::quote(key));
    // Parses straight into the field. Comparing end with the end of the text refuses 12x, where
    // parsing stops after 12, and the sign is tested separately because from_chars accepts -5 as a
    // number.
    auto [end, ec] = std::from_chars(val.data(), val.data() + val.size(), *dst);
    if (val.empty() || ec != std::errc() || end != val.data() + val.size() || *dst < 0) {
      errs::raisef("generate: {}: want a count, got {}", key, strs::quote(val));
    }
    haveHosts = haveHosts || key == "hosts";
  }
  // Hosts must be named in the text, whatever the default is. Zero would also make the j %
  // spec.hosts used to place records divide by zero.
  if (!haveHosts || spec.hosts == 0) errs::raise("generate: hosts must be at least 1");
  int64_t others = spec.containers + spec.exports + spec.gateways + spec.domains + spec.watchdogs + spec.monitors +
                   spec.signals + spec.sources + spec.folders;
  if (spec.hosts > maxHosts || spec.apps > maxApps || others > maxApps) {
    errs::raisef("generate: at most {} hosts and {} apps", maxHosts, maxApps);
  }
  return spec;
}

namespace {

// Wraps around the host list, so a caller may pass j + 1 for the neighbour of the last host. Needs
// at least one host.
const std::string& hostAt(const Account& a, int64_t j) { return a.Hosts[static_cast<size_t>(j) % a.Hosts.size()].Name; }

// The records of the other listings, each spread over the hosts
// round-robin the way the apps are.
void generateOthers(Account& a, const GenerateSpec& spec, int64_t now) {
  for (int64_t j = 0; j < spec.containers; ++j) {
    Host& h = a.Hosts[static_cast<size_t>(j % spec.hosts)];
    // For j = 3 this gives svc0000003 with image tag 3 and port 8003 over udp; every fourth
    // container is udp.
    h.Containers.push_back(Container{.Name = fmt::format("svc{:07}", j),
                                     .Image = fmt::format("registry.halvane.test/bench/svc:{}", j % 5),
                                     .Ports = {ContainerPort{.Port = 8000 + j % 1000, .Proto = j % 4 == 3 ? "udp" : "tcp"}}});
  }
  for (int64_t j = 0; j < spec.exports; ++j) {
    Export e{.Daemon = hostAt(a, j), .Name = fmt::format("exp{:07}", j), .Port = 9000 + j % 1000,
             .Proto = j % 3 == 2 ? "tcp" : "http", .Public = j % 2 == 0, .Host = "127.0.0.1"};
    a.Exports.push_back(ManagedExport{std::move(e), false, ""});
  }
  for (int64_t j = 0; j < spec.gateways; ++j) {
    // Only hosts that receive a gateway are marked capable, which keeps the data in line with
    // addGateway, where a host without the role is refused.
    a.Hosts[static_cast<size_t>(j % spec.hosts)].GatewayCapable = true;
    // The target names the next host round-robin, so traffic crosses hosts unless there is only
    // one. Ports run from 10000 to 59999.
    Gateway g{.Daemon = hostAt(a, j), .Port = 10000 + j % 50000, .Proto = j % 5 == 4 ? "udp" : "tcp",
              .Target = fmt::format("{}/gw{:07}", hostAt(a, j + 1), j)};
    bool applied = j % 2 == 0;
    a.Gateways.push_back(ManagedGateway{std::move(g), applied, applied ? "active" : "", "", std::nullopt});
  }
  for (int64_t j = 0; j < spec.domains; ++j) {
    // Every fourth claim is a wildcard. Those have odd j, while the block below marks only even j
    // as verified, so no wildcard is marked verified here.
    Claim& c = addClaim(a, j % 4 == 3 ? fmt::format("*.zone{:06}.bench.test", j) : fmt::format("site{:06}.bench.test", j),
                        a.Username, {}, now - 86400 - j);
    if (j % 2 == 0) {
      c.Record.Claimed = c.Record.Active = c.Record.CertOK = true;
      c.Record.VerifiedAt = now - 3600;
    }
  }
  for (int64_t j = 0; j < spec.watchdogs; ++j) {
    Dog& d = a.Watchdogs.add(fmt::format("job{:06}", j), j % 3 == 0 ? "batch" : "", j % 2 == 0 ? 86400 : 3600, 600,
                             now - 2 * 86400);
    // Odd seeds for the tokens and even ones for the signal IDs below, so the two never start from
    // the same seed.
    d.Token = hexOf(static_cast<uint64_t>(j) * 2 + 1, 32);
    // Three dogs in four have pinged, between 600 and 3599 seconds ago; for j = 3, 7, 11 and so on
    // the ping fields stay as add left them.
    if (j % 4 != 3) d.FirstPing = d.LastPing = d.DeadlineBase = now - 600 - j % 3000;
  }
  for (int64_t j = 0; j < spec.monitors; ++j) {
    apiclient::UptimeMonitor m;
    m.Name = fmt::format("probe{:06}", j);
    m.Group = j % 3 == 0 ? "prod" : "";
    m.Kind = j % 4 == 3 ? "tcp" : "http";
    m.Origin = "edge";
    // The target's form follows the kind set above: host:port for tcp, a URL for http. Kind must
    // therefore be assigned first.
    m.Target = m.Kind == "tcp" ? fmt::format("db{:06}.bench.test:5432", j) : fmt::format("https://site{:06}.bench.test/", j);
    m.Interval = 300;
    a.Uptime.add(a, std::move(m), now - 86400);
  }
  static const char* const severities[] = {"info", "warning", "error", "critical"};
  for (int64_t j = 0; j < spec.signals; ++j) {
    StoredSignal st;
    Signal& s = st.Record;
    s.ID = hexOf(static_cast<uint64_t>(j) * 2, 32);
    s.Key = fmt::format("cond-{:06}", j);
    s.Group = j % 3 == 0 ? "fleet" : "";
    s.Title = fmt::format("condition {} on {}", j, hostAt(a, j));
    s.Severity = severities[j % 4];
    s.Status = "open";
    s.Count = s.TotalCount = 1 + j % 7;
    s.Episode = 1;
    // A few seconds apart, several to a second, so pages meet runs of
    // signals seen in the same second.
    s.FirstSeen = s.OpenedAt = s.CreatedAt = now - 3600 - j;
    // Integer division puts j = 0, 1 and 2 in the same second and j = 3 one second earlier.
    // FirstSeen goes back by j and starts an hour ago, so it is always before LastSeen.
    s.LastSeen = now - 60 - j / 3;
    s.TTL = 30 * 86400;
    // Counted from LastSeen, which must be set before this line.
    s.ResolvesAt = s.LastSeen + s.TTL;
    st.Events.push_back({s.FirstSeen, "opened", 1, 1, "", {}});
    a.Signals.Signals.push_back(std::move(st));
  }
  for (int64_t j = 0; j < spec.sources; ++j) {
    a.Signals.Sources.push_back({fmt::format("src{:06}", j), hexOf(static_cast<uint64_t>(j) * 3 + 7, 64),
                                 now - 86400, j % 2 == 0 ? now - 600 : 0});
  }
  for (int64_t j = 0; j < spec.folders; ++j) {
    DeclaredFolder f;
    f.Daemon = hostAt(a, j);
    f.Name = fmt::format("share{:06}", j);
    f.Ceiling = j % 2 == 0 ? "rw" : "ro";
    f.Advertised = true;
    f.Enabled = j % 3 == 0;
    // Enabled folders are read-only even under an rw ceiling, as for j = 0. The others keep Mode
    // as constructed, and none is granted more than its host allows.
    if (f.Enabled) f.Mode = "ro";
    a.Folders.Declared.push_back(std::move(f));
  }
}

}  // namespace

// Builds the whole account from the spec and now, with no clock or random source read here. Hosts
// come first because apps and the other records are placed by index into a.Hosts. Expects a spec
// that parseGenerateSpec has accepted, with at least one host.
Account generatedAccount(const GenerateSpec& spec, int64_t now) {
  Account a;
  a.Username = "bench";
  a.Clock = now;
  a.Info = Info{.Version = "0.42.0", .ControlPort = "7443", .Domain = "halvane.test", .UpdateTarget = "1.4.1"};
  a.Quotas = {{"daemons", {std::to_string(spec.hosts)}}};
  a.Updates = Updates{"bench", "1.4.1", true, "1.4.1", {"1.4.1"}, "https://dist.halvane.test/halvaned"};
  a.DefaultSite = WebDefaultSite{"refuse", "", ""};
  a.Users = {UserInfo{"bench", "admin", now - 86400, true, "bench@example.com"}};

  a.Hosts.resize(static_cast<size_t>(spec.hosts));
  for (int64_t i = 0; i < spec.hosts; ++i) {
    Host& h = a.Hosts[static_cast<size_t>(i)];
    h.Name = fmt::format("bench/host{:06}", i);
    // Every seventh host runs 1.3.0, behind the update target 1.4.1, so listings show both
    // outdated and current hosts.
    h.Version = i % 7 == 0 ? "1.3.0" : "1.4.1";
    h.OS = "linux";
    h.Arch = i % 4 == 0 ? "arm64" : "amd64";
    h.AutoUpdate = true;
    // Hosts 2, 5, 8 and so on have no remote address and were last seen at least an hour ago. The
    // rest were seen within the last 30 seconds, always after they connected.
    if (i % 3 == 2) {
      h.ConnectedAt = formatRFC3339(now - 86400 - i);
      h.LastSeen = formatRFC3339(now - 3600 - i);
    } else {
      h.RemoteAddr = fmt::format("10.{}.{}.{}:{}", (i >> 16) & 255, (i >> 8) & 255, i & 255, 40000 + i % 20000);
      h.ConnectedAt = formatRFC3339(now - 60 - i % 86400);
      h.LastSeen = formatRFC3339(now - i % 30);
    }
    if (i % 10 == 0) {
      h.ProxyPorts.push_back(ProxyPort{.Listen = fmt::format("127.0.0.1:{}", 20000 + i % 40000),
                                       .Target = fmt::format("bench/host{:06}/app{:07}", (i + 1) % spec.hosts, i + 1),
                                       .Proto = i % 20 == 0 ? "udp" : "",
                                       .Stats = ProxyPortStats{i % 5, i % 3, i * 1000, i * 10}});
    }
  }
  static const char* const protocols[] = {"http", "tcp", "udp"};
  for (int64_t j = 0; j < spec.apps; ++j) {
    // Round-robin: with 3 hosts, app 5 goes to host 2.
    Host& h = a.Hosts[static_cast<size_t>(j % spec.hosts)];
    App app;
    app.Name = fmt::format("app{:07}", j);
    app.Protocol = protocols[j % 3];
    app.LocalHost = j % 11 == 0 ? "::1" : "127.0.0.1";
    // Stays between 1024 and 61023, so it is a valid port for any j; apps 60000 apart share a
    // number.
    app.LocalPort = 1024 + j % 60000;
    app.Source = "config";
    // Both conditions hold only when j is a multiple of 30, since http falls on multiples of 3.
    // App 30 gets app0000030.halvane.test.
    if (j % 10 == 0 && app.Protocol == "http") app.PublicHost = fmt::format("app{:07}.{}", j, a.Info.Domain);
    h.Apps.push_back(std::move(app));
  }
  generateOthers(a, spec, now);
  return a;
}

}  // namespace devconsole
