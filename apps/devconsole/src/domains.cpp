// The custom-domain model: records a claim needs, the three checks against
// the emulated DNS and fronts, and the Console's automatic cycle.
#include "devconsole/domains.h"

#include <algorithm>
#include <set>

#include <fmt/core.h>

#include "devconsole/account.h"
#include "errs/error.h"
#include "names/hosts.h"
#include "strs/strs.h"

namespace devconsole {

namespace {

using apiclient::DNSRecord;
using apiclient::DomainCheck;

// FNV-1a: stable across runs, so challenges and probe names repeat in tests.
uint64_t fnv(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : s) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  return h;
}

// The address part of "ip:port" or "[v6]:port".
std::string addressOf(std::string_view remote) {
  // An empty remote address yields an empty result, which composeRecords takes to mean the host is
  // offline. A value without a port separator comes back whole.
  if (remote.empty()) return {};
  if (remote.front() == '[') {
    auto close = remote.find(']');
    return close == std::string_view::npos ? std::string(remote) : std::string(remote.substr(1, close - 1));
  }
  auto colon = remote.rfind(':');
  return std::string(colon == std::string_view::npos ? remote : remote.substr(0, colon));
}

// IPv4 text never contains a colon and IPv6 text does, so one search decides the record type.
std::string addressType(std::string_view ip) { return ip.find(':') == std::string_view::npos ? "A" : "AAAA"; }

bool isPointingType(std::string_view t) { return t == "CNAME" || t == "A" || t == "AAAA"; }

// The hosts a global front serves from: the listed ones, or every
// web-capable host of the owner.
std::vector<const Host*> globalHosts(const Account& a, const apiclient::Domain& d) {
  // The pointers refer to elements of a.Hosts, so the result must not outlive a change to that
  // list.
  std::vector<const Host*> out;
  for (const auto& h : a.Hosts) {
    if (!h.WebCapable || !strs::hasPrefix(h.Name, d.Owner + "/")) continue;
    if (!d.WebHosts.empty() && std::find(d.WebHosts.begin(), d.WebHosts.end(), h.Name) == d.WebHosts.end()) continue;
    out.push_back(&h);
  }
  return out;
}

// The values a resolver returns for name: its own records, else the
// wildcard one label up (as DNS answers a name nobody created).
std::vector<std::string> resolve(const Account& a, std::string_view name, bool pointing, std::string_view type = "") {
  // Records whose VisibleAt is still ahead are skipped, which is how propagation delay is
  // emulated. With pointing set, CNAME, A and AAAA values are collected alike and type is ignored;
  // otherwise the type must match exactly.
  auto collect = [&](std::string_view n) {
    std::vector<std::string> out;
    for (const auto& r : a.Domains.DNS) {
      if (r.Name != n || r.VisibleAt > a.now()) continue;
      if (pointing ? isPointingType(r.Type) : r.Type == type) out.push_back(r.Value);
    }
    return out;
  };
  std::vector<std::string> own = collect(name);
  if (!own.empty()) return own;
  auto zone = names::ParentZone(name);
  if (!zone) return own;
  // A lookup of "x.example.test" that finds nothing of its own continues at "*.example.test". This
  // is how a wildcard's made-up probe name gets an answer.
  return collect("*." + *zone);
}

// Works on copies so it can sort them. Order and repeats do not matter: {x, y, x} equals {y, x}.
bool sameSet(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  b.erase(std::unique(b.begin(), b.end()), b.end());
  return a == b;
}

// True when the claim has a target of its own or at least one binding. Bindings are matched on
// domain and owner together, the same pair that findClaim uses.
bool attached(const Account& a, const Claim& c) {
  if (!c.Record.Target.empty()) return true;
  return std::any_of(a.Domains.Bindings.begin(), a.Domains.Bindings.end(), [&](const auto& b) {
    return b.Domain == c.Record.Domain && b.Owner == c.Record.Owner;
  });
}

// The one hostname a wildcard's certificate check contacts.
std::string certProbe(const Account& a, const Claim& c) {
  if (!c.Record.IsWildcard) return c.Record.Domain;
  for (const auto& b : a.Domains.Bindings) {
    if (b.Domain == c.Record.Domain && b.Owner == c.Record.Owner) return b.Host;
  }
  // With nothing bound under the wildcard there is no real hostname to test, so a conventional one
  // is named instead.
  return "www." + names::DomainBase(c.Record.Domain);
}

// One matching TXT value is enough, so unrelated values at the same name do no harm. The detail
// tells a missing record apart from one with the wrong content.
DomainCheck ownershipCheck(const Account& a, const Claim& c) {
  DomainCheck k;
  k.Probe = "_halvane-challenge." + names::DomainBase(c.Record.Domain);
  k.Expected = {"halvane-verify=" + c.Challenge};
  k.Found = resolve(a, k.Probe, false, "TXT");
  k.OK = std::find(k.Found.begin(), k.Found.end(), k.Expected[0]) != k.Found.end();
  if (!k.OK) {
    k.Detail = k.Found.empty() ? fmt::format("no TXT record at {} yet", k.Probe)
                               : fmt::format("the TXT record at {} holds another value", k.Probe);
  }
  return k;
}

// The expected values are composed afresh, so a host that changes address changes what passes. The
// whole set has to match: with two hosts expected, finding just one fails, and so does an extra
// stale address.
DomainCheck pointingCheck(const Account& a, const Claim& c, const std::string& query) {
  DomainCheck k;
  k.Probe = query;
  for (const auto& r : composeRecords(a, c)) {
    if (isPointingType(r.Type) && !r.Value.empty()) k.Expected.push_back(r.Value);
  }
  k.Found = resolve(a, query, true);
  // Without the emptiness test, a front with no known address and a name with no records would
  // compare as equal and pass.
  k.OK = !k.Expected.empty() && sameSet(k.Found, k.Expected);
  if (k.OK) return k;
  if (k.Expected.empty()) {
    k.Detail = "the front has no address to point at yet";
  } else if (k.Found.empty()) {
    k.Detail = fmt::format("{} does not resolve yet", query);
  } else {
    k.Detail = fmt::format("{} points at {}, not at {}", query, strs::join(k.Found, ", "), strs::join(k.Expected, ", "));
  }
  return k;
}

}  // namespace

// Claimed is left alone, so ownership need not be proven again. Zeroing CertReadyAt makes
// runChecks start a new issuing period once the claim is active and attached. LastError is not
// touched; callers set it themselves.
void restartPointing(Claim& c) {
  auto& d = c.Record;
  d.Active = false;
  d.VerifiedAt = 0;
  d.ProbeFails = 0;
  d.CertOK = false;
  d.CertCheckedAt = 0;
  d.CertError.clear();
  c.CertReadyAt = 0;
}

// The TXT record always comes first, and publishRecords depends on that position. An address
// record with an empty value stands for a host whose address is unknown: pointingCheck and
// publishRecords both skip it, while its purpose text still explains the gap to the user.
std::vector<DNSRecord> composeRecords(const Account& a, const Claim& c) {
  const auto& d = c.Record;
  std::string base = names::DomainBase(d.Domain);
  std::vector<DNSRecord> out;
  out.push_back({"TXT", "_halvane-challenge." + base, "halvane-verify=" + c.Challenge, "proves you own " + base});
  const std::string& name = d.Domain;
  if (d.Front == "node") {
    const Host* h = a.findHost(d.NodeDaemon);
    std::string ip = h ? addressOf(h->RemoteAddr) : std::string();
    if (ip.empty()) {
      out.push_back({"A", name, "", d.NodeDaemon + " is offline: its public address is unknown until it reconnects"});
    } else {
      out.push_back({addressType(ip), name, ip, "points the name at your node " + d.NodeDaemon});
    }
  } else if (d.Front == "global") {
    // Each serving host contributes a record, so the pointing check wants all the known addresses
    // present together.
    for (const Host* h : globalHosts(a, d)) {
      std::string ip = addressOf(h->RemoteAddr);
      if (ip.empty()) {
        out.push_back({"A", name, "", h->Name + " is offline: its public address is unknown until it reconnects"});
      } else {
        out.push_back({addressType(ip), name, ip, "served by " + h->Name});
      }
    }
  } else if (!d.IsWildcard && !names::ParentZone(name)) {
    // An apex cannot carry a CNAME.
    for (const auto& ip : a.Info.EdgeIPs) out.push_back({addressType(ip), name, ip, "points the apex at the Halvane edge"});
  } else {
    out.push_back({"CNAME", name, a.Info.EdgeCNAME, "points the name at the Halvane edge"});
  }
  return out;
}

// A zero createdAt means the account's current time. The returned reference points into the Claims
// vector, so adding or erasing a claim can invalidate it.
Claim& addClaim(Account& a, std::string domain, std::string owner, apiclient::DomainFrontSpec spec,
                int64_t createdAt) {
  Claim c;
  auto& d = c.Record;
  d.Domain = std::move(domain);
  d.IsWildcard = strs::hasPrefix(d.Domain, "*.");
  d.Front = spec.Front.empty() ? "edge" : spec.Front;
  d.NodeDaemon = spec.NodeDaemon;
  if (d.Front == "global" && spec.WebHosts) d.WebHosts = *spec.WebHosts;
  d.CreatedAt = createdAt != 0 ? createdAt : a.now();
  d.Owner = std::move(owner);
  // Owner, domain and creation time must be set before this, because all three feed the hash. The
  // same three give the same challenge again, padded to 16 hex digits.
  c.Challenge = fmt::format("{:016x}", fnv(d.Owner + "|" + d.Domain + "|" + std::to_string(d.CreatedAt)));
  d.Records = composeRecords(a, c);
  a.Domains.Claims.push_back(std::move(c));
  return a.Domains.Claims.back();
}

// Domain and owner together identify a claim. The pointer is good only until Claims next grows or
// shrinks; null means there is no such pair.
Claim* findClaim(Account& a, std::string_view domain, std::string_view owner) {
  for (auto& c : a.Domains.Claims) {
    if (c.Record.Domain == domain && c.Record.Owner == owner) return &c;
  }
  return nullptr;
}

// Works out the derived fields on a copy and leaves the stored binding alone. If
// "app.example.test" is bound under "*.example.test" and a claim on "app.example.test" exists,
// Serving is false whichever account holds that claim. With no claim behind the binding, Front is
// empty and Serving is false.
apiclient::DomainBinding servedBinding(const Account& a, const apiclient::DomainBinding& b) {
  apiclient::DomainBinding out = b;
  const Claim* claim = nullptr;
  bool shadowed = false;
  for (const auto& c : a.Domains.Claims) {
    if (c.Record.Domain == b.Domain && c.Record.Owner == b.Owner) claim = &c;
    // An exact claim on the name beats the wildcard covering it, proven
    // or not.
    if (c.Record.Domain == b.Host && c.Record.Domain != b.Domain) shadowed = true;
  }
  out.Front = claim ? claim->Record.Front : std::string();
  out.Serving = claim && claim->Record.Active && !shadowed;
  out.URL = "https://" + b.Host;
  return out;
}

// Recomposes the records on a copy, since host addresses may have changed since the stored ones
// were made, and attaches the bindings of the same domain and owner.
apiclient::Domain servedDomain(const Account& a, const Claim& c) {
  apiclient::Domain d = c.Record;
  d.Records = composeRecords(a, c);
  d.Bindings.clear();
  for (const auto& b : a.Domains.Bindings) {
    if (b.Domain == d.Domain && b.Owner == d.Owner) d.Bindings.push_back(servedBinding(a, b));
  }
  return d;
}

// Runs one pass over a claim and updates it: ownership, then pointing, then the active state, then
// the certificate. Claimed is only ever set here, so a TXT record that later disappears does not
// by itself take an active claim down.
apiclient::DomainVerify runChecks(Account& a, Claim& c) {
  int64_t now = a.now();
  auto& d = c.Record;
  std::string base = names::DomainBase(d.Domain);
  apiclient::DomainVerify v;
  // Counted before the probe name is built, because the count is hashed into it and gives each
  // wildcard pass a new name.
  ++c.Passes;

  v.Claim = ownershipCheck(a, c);
  if (v.Claim.OK) d.Claimed = true;

  // A wildcard is tested on a name nobody created, fresh every pass.
  std::string query =
      d.IsWildcard ? fmt::format("hv{:08x}.{}", fnv(d.Domain + "#" + std::to_string(c.Passes)) & 0xffffffffu, base)
                   : d.Domain;
  v.Pointing = pointingCheck(a, c, query);
  if (d.IsWildcard) {
    d.ProbeHost = query;
    d.ProbeAt = now;
  }
  if (d.Claimed && v.Pointing.OK) {
    // VerifiedAt marks the moment the claim became active, so later good passes leave it as it is.
    if (!d.Active) {
      d.Active = true;
      d.VerifiedAt = now;
    }
    d.ProbeFails = 0;
    d.LastError.clear();
  } else if (d.Active) {
    // A live wildcard rides out two missed checks; anything else falls
    // back at once.
    std::string why = v.Claim.OK ? v.Pointing.Detail : v.Claim.Detail;
    // The + 1 counts the miss at hand: the miss that brings the total to kGraceMisses resets the
    // claim instead of being ridden out. A good pass sets the count back to zero.
    if (d.IsWildcard && d.ProbeFails + 1 < kGraceMisses) {
      ++d.ProbeFails;
    } else {
      restartPointing(c);
    }
    d.LastError = why;
  } else {
    d.LastError = v.Claim.OK ? v.Pointing.Detail : v.Claim.Detail;
  }

  // The certificate is asked for on the first request, so a front only
  // has one for a name it serves something on.
  if (d.Active && attached(a, c)) {
    // The first pass that finds the claim active and attached starts the issuing period. With
    // IssueSeconds at 60 and a first pass at 1000, a pass at 1030 still reports issuing and one at
    // 1060 succeeds.
    if (c.CertReadyAt == 0) c.CertReadyAt = now + a.Domains.IssueSeconds;
    v.Cert.Probe = certProbe(a, c);
    // A configured fault outranks the timer, so it shows even when the certificate would be ready.
    if (!c.CertFault.empty()) {
      v.Cert.Detail = c.CertFault;
    } else if (now < c.CertReadyAt) {
      v.Cert.Detail = fmt::format(
          "the certificate for {} is still being issued (the front asked for it on the first request); re-check in "
          "a minute",
          v.Cert.Probe);
    } else {
      v.Cert.OK = true;
    }
    d.CertOK = v.Cert.OK;
    d.CertError = v.Cert.Detail;
    d.CertCheckedAt = now;
  }
  // Taken last so that the answer shows the state this pass left behind.
  v.Domain = servedDomain(a, c);
  return v;
}

// Nothing here runs on a timer: callers invoke this first and it catches up on the passes that
// fell due. The first call, or a clock that moved backwards, only sets the starting point. It can
// erase claims, so references to claims must be obtained afterwards.
void domainTick(Account& a) {
  auto& st = a.Domains;
  int64_t now = a.now();
  if (st.LastPass == 0 || now < st.LastPass) {
    st.LastPass = now;
    return;
  }
  int64_t due = (now - st.LastPass) / kCheckEvery;
  if (due <= 0) return;
  // Advancing by whole periods keeps the remainder. If kCheckEvery were 60, a gap of 150 would
  // give two passes and move LastPass by 120, leaving 30 towards the next.
  st.LastPass += due * kCheckEvery;
  // Passes past the grace window change nothing more.
  for (int64_t i = 0; i < std::min(due, kGraceMisses); i++) {
    for (auto& c : st.Claims) runChecks(a, c);
  }
  // Expiry follows the passes, so a claim whose ownership was proven just now survives.
  std::erase_if(st.Claims, [&](const Claim& c) { return !c.Record.Claimed && now - c.Record.CreatedAt > kClaimTTL; });
}

// Plays the user's DNS provider for a claim of this account: removes the records that which
// covers, then adds the chosen ones. An unknown domain or word raises before anything is changed.
void publishRecords(Account& a, std::string_view domain, std::string_view which, int64_t propagation) {
  Claim* c = findClaim(a, domain, a.Username);
  if (!c) errs::raisef("no such domain: {}", domain);
  static const std::set<std::string_view> words = {"all", "ownership", "pointing", "wrong", "none"};
  if (!words.count(which)) errs::raisef("records must be all, ownership, pointing, wrong or none, not {}", strs::quote(which));
  std::vector<DNSRecord> recs = composeRecords(a, *c);
  // "all", "wrong" and "none" set both flags. So "wrong" replaces both kinds: the right TXT record
  // is published, the right pointing records are skipped, and a CNAME to a parked name takes their
  // place.
  bool txt = which != "pointing", point = which != "ownership";
  std::string txtName = recs[0].Name, pointName = c->Record.Domain;
  auto& dns = a.Domains.DNS;
  // Old records go at once, whatever the propagation, and that delay applies only to the new ones.
  // During it the name can resolve to nothing.
  std::erase_if(dns, [&](const PublishedRecord& r) {
    return (txt && r.Name == txtName && r.Type == "TXT") || (point && r.Name == pointName && isPointingType(r.Type));
  });
  if (which == "none") return;
  int64_t at = a.now() + propagation;
  for (const auto& r : recs) {
    bool isTxt = r.Type == "TXT";
    if (isTxt ? !txt : !point) continue;
    if (!isTxt && which == "wrong") continue;
    // An empty value belongs to an offline host, so there is no address to publish.
    if (!r.Value.empty()) dns.push_back({r.Type, r.Name, r.Value, at});
  }
  if (which == "wrong") dns.push_back({"CNAME", pointName, "parked.registrar.test", at});
}

// An empty fault clears an earlier one. The change shows at the next runChecks pass on an active,
// attached claim.
void setCertFault(Account& a, std::string_view domain, std::string_view fault) {
  Claim* c = findClaim(a, domain, a.Username);
  if (!c) errs::raisef("no such domain: {}", domain);
  c->CertFault = std::string(fault);
}

}  // namespace devconsole
