// Custom domains: claims, verification, fronts, bindings and removal, as
// the Console answers and refuses them; and the hooks that stand in for
// the user's DNS provider, the fronts' certificates and the passing of
// time, for the demo and the end-to-end tests.
#include <algorithm>
#include <optional>

#include <fmt/core.h>

#include "change_helpers.h"
#include "devconsole/domains.h"
#include "names/hosts.h"

namespace devconsole {

namespace {

using namespace change;
using apiclient::DomainBinding;

const std::vector<std::string> manageServices = {"services:manage"};

// Shared by claim, setFront and verify, of which verify reads only the domain. WebHosts is
// optional so that changeFront can tell an absent list, which may keep the current one, from an
// empty list, which means every web-capable host.
struct ClaimBody {
  std::string Domain, Front, NodeDaemon;
  std::optional<std::vector<std::string>> WebHosts;
  static auto jsonFields() {
    using F = jsonio::Fields<ClaimBody>;
    return std::make_tuple(F::req("domain", &ClaimBody::Domain), F::omit("front", &ClaimBody::Front),
                           F::omit("node_daemon", &ClaimBody::NodeDaemon), F::omit("web_hosts", &ClaimBody::WebHosts));
  }
};

// Shared by bind and botProtection. Only the host is required when decoding; each handler checks
// for the other field it needs.
struct BindBody {
  std::string Host, Target;
  std::optional<bool> BotProtection;
  static auto jsonFields() {
    using F = jsonio::Fields<BindBody>;
    return std::make_tuple(F::req("host", &BindBody::Host), F::omit("target", &BindBody::Target),
                           F::omit("bot_protection", &BindBody::BotProtection));
  }
};

struct BindingAnswer {
  DomainBinding Binding;
  static auto jsonFields() { return std::make_tuple(jsonio::Fields<BindingAnswer>::req("binding", &BindingAnswer::Binding)); }
};

bool validLabel(std::string_view l) {
  // A label has 1 to 63 characters and no hyphen at either end. Upper case is refused, not folded,
  // so stored names can be compared byte for byte.
  if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
  return std::all_of(l.begin(), l.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-';
  });
}

// A DNS name of at least two labels, lower case, no empty label.
bool validHostname(std::string_view h) {
  if (h.empty() || h.size() > names::maxHostLen) return false;
  auto labels = strs::split(h, ".");
  if (labels.size() < 2) return false;
  return std::all_of(labels.begin(), labels.end(), [](const std::string& l) { return validLabel(l); });
}

// The wildcard prefix is taken off before the hostname check, because validLabel would refuse the
// star.
void claimable(Call& c, const std::string& name) {
  auto shape = names::WildcardShape(name);
  std::string base = names::DomainBase(name);
  if (!shape.wellFormed || !validHostname(base)) {
    refuse(400, "invalid_request",
           fmt::format("{} is not a claimable name: use a hostname, or a wildcard written *. plus a zone", strs::quote(name)));
  }
  const std::string& platform = c.account.Info.Domain;
  // The added dot makes the match fall on a label boundary: with platform "example.test",
  // "a.example.test" is refused while "myexample.test" is not. An empty platform domain turns the
  // check off.
  if (!platform.empty() && (base == platform || strs::hasSuffix(base, "." + platform))) {
    refuse(400, "invalid_request", fmt::format("{} is under the platform's own domain and cannot be claimed", name));
  }
}

// Refuses a front the owner cannot use; returns it with "edge" for empty.
std::string checkFront(Call& c, const std::string& front, const std::string& node,
                       const std::optional<std::vector<std::string>>& webHosts) {
  std::string f = front.empty() ? "edge" : front;
  const std::string& me = c.account.Username;
  if (f == "node") {
    if (node.empty()) refuse(400, "invalid_request", "front node needs node_daemon: the entrypoint host");
    const Host* h = c.account.findHost(node);
    // The slash in the prefix keeps user "ann" from matching the hosts of "anna". Another
    // account's host gets the same answer as one that does not exist.
    if (!h || !strs::hasPrefix(node, me + "/")) refuse(404, "not_found", "no such daemon: " + node);
    if (!h->EntrypointCapable) {
      refuse(400, "invalid_request", node + " does not run the entrypoint role: enable [entrypoint] in its config");
    }
  } else if (f == "global") {
    bool any = std::any_of(c.account.Hosts.begin(), c.account.Hosts.end(),
                           [&](const Host& h) { return h.WebCapable && strs::hasPrefix(h.Name, me + "/"); });
    if (!any) refuse(400, "invalid_request", "front global needs a web-capable host, and this account has none");
    // An absent or empty list passes, since globalHosts then uses all of the owner's web-capable
    // hosts. Otherwise a single unsuitable entry refuses the request.
    for (const auto& w : webHosts.value_or(std::vector<std::string>{})) {
      const Host* h = c.account.findHost(w);
      if (!h || !strs::hasPrefix(w, me + "/") || !h->WebCapable) {
        refuse(400, "invalid_request", w + " is not one of your web-capable hosts");
      }
    }
  } else if (f != "edge") {
    refuse(400, "invalid_request", fmt::format("unknown front {}: use edge, node or global", strs::quote(f)));
  }
  return f;
}

// The caller's own app a target names, if there is one.
std::optional<apiclient::App> findOwnApp(Call& c, const names::Target& t) {
  // Another user's target gives no result here, even if the app is shared with the caller. The app
  // is returned as a copy, so it does not depend on the topology it came from.
  if (t.Username != c.account.Username) return std::nullopt;
  std::string daemon = t.Username + "/" + t.Daemon;
  for (const auto& d : c.account.topology().Daemons) {
    if (d.Name != daemon) continue;
    for (const auto& app : d.Apps) {
      if (app.Name == t.App) return app;
    }
  }
  return std::nullopt;
}

// The app a binding target names, when it is one of the caller's own
// HTTP apps (an app shared with the caller does not count).
apiclient::App ownApp(Call& c, const std::string& target) {
  // The refusals tell the cases apart: a malformed target is 400, an app the caller does not own
  // is 403, and an own app that is not HTTP is 400.
  names::Target t;
  try {
    t = names::ParseTarget(target);
  } catch (const errs::Failure& f) {
    refuse(400, "invalid_request", f.error().message());
  }
  auto app = findOwnApp(c, t);
  if (!app) refuse(403, "forbidden", target + " is not one of your apps");
  if (app->Protocol != "http") refuse(400, "invalid_request", target + " is not an HTTP app");
  return *app;
}

// Refuses when a binding under the claim reaches an app behind the
// Halvane sign-in, which only the edge can run.
void noSignInBehindNode(Call& c, const Claim& claim, const std::string& extraTarget = "") {
  // changeFront checks the bindings already stored; bind also passes extraTarget, because its new
  // target is not in the list yet. Targets that do not parse or no longer name an own app are
  // skipped, so a leftover binding does not block the change.
  std::vector<std::string> targets;
  for (const auto& b : c.account.Domains.Bindings) {
    if (b.Domain == claim.Record.Domain && b.Owner == claim.Record.Owner) targets.push_back(b.Target);
  }
  if (!extraTarget.empty()) targets.push_back(extraTarget);
  for (const auto& t : targets) {
    names::Target parsed;
    try {
      parsed = names::ParseTarget(t);
    } catch (const errs::Failure&) {
      continue;
    }
    auto app = findOwnApp(c, parsed);
    if (app && app->Auth == "halvane") {
      refuse(400, "invalid_request",
             fmt::format("front node cannot serve {}: {} requires a Halvane sign-in, and that gate runs at the edge",
                         claim.Record.Domain, t));
    }
  }
}

// Another account's claim is answered as not found. The reference points into Claims and must not
// be used after that vector changes.
Claim& ownClaim(Call& c, const std::string& domain) {
  Claim* claim = findClaim(c.account, domain, c.account.Username);
  if (!claim) refuse(404, "not_found", "no such domain: " + domain);
  return *claim;
}

// Both checks come before the first write, so a refused change leaves the claim as it was.
void changeFront(Call& c, Claim& claim, const std::string& front, const std::string& node,
                 const std::optional<std::vector<std::string>>& webHosts) {
  std::string f = checkFront(c, front, node, webHosts);
  auto& d = claim.Record;
  if (f == "node") noSignInBehindNode(c, claim);
  // A global front sent without web_hosts keeps its present list if it was already global, and
  // otherwise starts with an empty one, meaning all web-capable hosts. The edge and node fronts
  // clear the list.
  std::vector<std::string> hosts = f == "global" ? webHosts.value_or(d.Front == "global" ? d.WebHosts : std::vector<std::string>{})
                                                 : std::vector<std::string>{};
  std::string nodeNow = f == "node" ? node : std::string();
  // Returning here matters because going on would take a working domain down and write an audit
  // entry for a request that changes nothing.
  if (f == d.Front && nodeNow == d.NodeDaemon && hosts == d.WebHosts) return;  // nothing to change
  // Has to be read before d.Front is overwritten. When only the host list changes the claim stays
  // active, and the next pass compares DNS with the new set.
  bool listOnly = f == "global" && d.Front == "global";
  d.Front = f;
  d.NodeDaemon = nodeNow;
  d.WebHosts = hosts;
  // composeRecords reads the front, node and host list from the claim, so they must be stored
  // first.
  d.Records = composeRecords(c.account, claim);
  if (!listOnly) {
    // Ownership stays proven; pointing and the certificate start over.
    restartPointing(claim);
    d.LastError = "the front changed: publish the new pointing record";
  }
  c.account.audit("domain.front", fmt::format("{} -> {}", d.Domain, f));
}

Reply list(Call& c) {
  domainTick(c.account);
  std::vector<apiclient::Domain> out;
  for (const auto& claim : c.account.Domains.Claims) {
    if (claim.Record.Owner == c.account.Username) out.push_back(servedDomain(c.account, claim));
  }
  return c.list(out);
}

// Claiming a name the caller already holds updates it, and an empty front then just returns the
// present state. Looking for the caller's own claim first means that a match in the loop below
// belongs to someone else.
Reply claim(Call& c) {
  domainTick(c.account);
  auto b = body<ClaimBody>(c);
  claimable(c, b.Domain);
  // The tick has already run, so this pointer cannot be invalidated by expiry before the handler
  // returns.
  if (Claim* mine = findClaim(c.account, b.Domain, c.account.Username)) {
    // Claiming again is an update: the records come back again.
    if (!b.Front.empty()) changeFront(c, *mine, b.Front, b.NodeDaemon, b.WebHosts);
    return c.json(servedDomain(c.account, *mine));
  }
  for (const auto& other : c.account.Domains.Claims) {
    if (other.Record.Domain == b.Domain) {
      refuse(409, "domain_conflict", b.Domain + " is claimed by another account");
    }
  }
  std::string front = checkFront(c, b.Front, b.NodeDaemon, b.WebHosts);
  // Checked last and for new claims only, so repeating a claim works even when the quota is used
  // up.
  quota(c, "domains");
  Claim& added = addClaim(c.account, b.Domain, c.account.Username, {front, b.NodeDaemon, b.WebHosts});
  c.account.audit("domain.add", b.Domain);
  return c.json(servedDomain(c.account, added));
}

Reply setFront(Call& c) {
  domainTick(c.account);
  auto b = body<ClaimBody>(c);
  Claim& claim = ownClaim(c, b.Domain);
  if (b.Front.empty()) refuse(400, "invalid_request", "front is required: edge, node or global");
  changeFront(c, claim, b.Front, b.NodeDaemon, b.WebHosts);
  return c.json(servedDomain(c.account, claim));
}

// Runs a pass at once, on top of those the tick found due. It counts like any other: a failed
// verify of an active wildcard uses up one of its grace misses.
Reply verify(Call& c) {
  domainTick(c.account);
  auto b = body<ClaimBody>(c);
  Claim& claim = ownClaim(c, b.Domain);
  return c.json(runChecks(c.account, claim));
}

Reply removeDomain(Call& c) {
  domainTick(c.account);
  std::string domain = c.param("domain");
  Claim& claim = ownClaim(c, domain);
  auto& bindings = c.account.Domains.Bindings;
  auto under = [&](const DomainBinding& b) { return b.Domain == domain && b.Owner == c.account.Username; };
  // Gathered before anything is erased, since the refusal and the audit entry both list these
  // hostnames.
  std::vector<std::string> hosts;
  for (const auto& b : bindings) {
    if (under(b)) hosts.push_back(b.Host);
  }
  if (!hosts.empty() && c.param("force") != "true") {
    refuse(409, "domain_in_use", fmt::format("{} still has hostnames bound: {}", domain, strs::join(hosts, ", ")));
  }
  std::erase_if(bindings, under);
  const Claim* gone = &claim;
  // Comparing addresses removes exactly this element. The claim reference is no longer valid
  // afterwards, which is why the audit entry uses the separate domain string.
  std::erase_if(c.account.Domains.Claims, [&](const Claim& x) { return &x == gone; });
  c.account.audit("domain.remove", hosts.empty() ? domain : fmt::format("{} with {}", domain, strs::join(hosts, ", ")));
  return ok();
}

// The claim of the caller that a hostname is published under: an exact
// claim on it first, else a wildcard one label up.
Claim& coveringClaim(Call& c, const std::string& host) {
  const std::string& me = c.account.Username;
  if (Claim* exact = findClaim(c.account, host, me)) return *exact;
  for (auto& claim : c.account.Domains.Claims) {
    if (claim.Record.Owner == me && names::WildcardCovers(claim.Record.Domain, host)) return claim;
  }
  // Reached only when nothing covers the host; it serves to give a clearer refusal. Under
  // "*.example.test", both "example.test" and "a.b.example.test" get 400, because the wildcard
  // spans exactly one label. Unrelated names fall through to 404.
  for (const auto& claim : c.account.Domains.Claims) {
    if (claim.Record.Owner != me || !claim.Record.IsWildcard) continue;
    std::string base = names::DomainBase(claim.Record.Domain);
    if (host == base || strs::hasSuffix(host, "." + base)) {
      refuse(400, "host_not_under_domain",
             fmt::format("{} is not exactly one label under {}", host, claim.Record.Domain));
    }
  }
  refuse(404, "not_found", "no domain of yours covers " + host);
}

// Keeps the last two labels, so "a.b.example.test" becomes "example.test". Hostnames under
// different claims share a weekly budget when this result is the same.
std::string registeredDomain(const std::string& host) {
  auto labels = strs::split(host, ".");
  if (labels.size() < 2) return host;
  return labels[labels.size() - 2] + "." + labels.back();
}

// Counts a brand-new hostname against the shared edge's budgets.
void spendCertBudget(Call& c, const Claim& claim, const std::string& host) {
  auto& issued = c.account.Domains.Issued;
  if (claim.Record.Front != "edge") return;
  // A hostname that was counted once is not counted again. Unbinding leaves Issued alone, so
  // binding the same name later costs nothing.
  if (std::any_of(issued.begin(), issued.end(), [&](const Issuance& i) { return i.Host == host; })) return;
  int64_t now = c.account.now();
  std::string reg = registeredDomain(host);
  int64_t hour = 0, week = 0;
  for (const auto& i : issued) {
    // Both windows slide with the clock: an entry exactly 3600 seconds old has left the hourly
    // one. The hourly count applies to wildcard claims and is kept per claim, so it stays zero for
    // an exact claim.
    if (claim.Record.IsWildcard && i.Claim == claim.Record.Domain && now - i.At < 3600) ++hour;
    if (i.Registered == reg && now - i.At < 7 * 86400) ++week;
  }
  if (hour >= kWildcardHourBudget) {
    refuse(429, "cert_budget_exhausted",
           fmt::format("certificates for new hostnames under {} are used up for this hour ({} an hour)",
                       claim.Record.Domain, kWildcardHourBudget));
  }
  if (week >= kRegisteredWeekBudget) {
    refuse(429, "cert_budget_exhausted",
           fmt::format("certificates for new hostnames under {} are used up for this week ({} a week)", reg,
                       kRegisteredWeekBudget));
  }
  // Recorded only once both budgets have room, so a refused attempt uses nothing up.
  issued.push_back({host, claim.Record.Domain, reg, now});
}

// Publishes an app under a hostname, or moves an existing binding to another app. All refusals
// come before the first change to the bindings, and the budget is spent last, just before a new
// binding is stored.
Reply bind(Call& c) {
  domainTick(c.account);
  auto b = body<BindBody>(c);
  if (!validHostname(b.Host)) refuse(400, "invalid_request", fmt::format("{} is not a hostname", strs::quote(b.Host)));
  if (b.Target.empty()) refuse(400, "invalid_request", "target is required: username/daemon/app");
  // Called for its refusals alone; the app it returns is not needed.
  ownApp(c, b.Target);
  Claim& claim = coveringClaim(c, b.Host);
  const std::string& me = c.account.Username;
  auto& bindings = c.account.Domains.Bindings;
  // The search spans all accounts, because a hostname can be bound once across the whole list.
  auto held = std::find_if(bindings.begin(), bindings.end(), [&](const DomainBinding& x) { return x.Host == b.Host; });
  if (held != bindings.end() && held->Owner != me) refuse(409, "host_taken", b.Host + " is held by another account");
  // This can happen when a host was bound under a wildcard and an exact claim on it was added
  // later: coveringClaim prefers the exact claim, while the binding still names the wildcard.
  if (held != bindings.end() && held->Domain != claim.Record.Domain) {
    refuse(409, "host_taken", fmt::format("{} is already bound under {}: unbind it first", b.Host, held->Domain));
  }
  // Ownership is enough here. A binding may be made before the name points at the front, and
  // servedBinding reports it as not serving until the claim is active.
  if (!claim.Record.Claimed) {
    refuse(409, "domain_unverified",
           fmt::format("{} is not verified yet: its ownership TXT record has not been seen", claim.Record.Domain));
  }
  if (claim.Record.Front == "node") noSignInBehindNode(c, claim, b.Target);
  int64_t now = c.account.now();
  if (held != bindings.end()) {
    // Re-binding moves the hostname in place.
    if (held->Target != b.Target) {
      c.account.audit("domain.bind", fmt::format("{} {} -> {}", b.Host, held->Target, b.Target));
      held->Target = b.Target;
      held->UpdatedAt = now;
    }
    return c.json(BindingAnswer{servedBinding(c.account, *held)});
  }
  spendCertBudget(c, claim, b.Host);
  DomainBinding nb;
  nb.Host = b.Host;
  nb.Domain = claim.Record.Domain;
  nb.Owner = me;
  nb.Target = b.Target;
  nb.CreatedAt = now;
  // A new binding starts with protection on; the botProtection handler is where it is switched.
  nb.BotProtection = true;
  bindings.push_back(nb);
  c.account.audit("domain.bind", fmt::format("{} -> {}", b.Host, b.Target));
  return c.json(BindingAnswer{servedBinding(c.account, nb)});
}

// Someone else's binding is answered as if nothing were bound. The reference is valid only until
// the bindings list changes.
DomainBinding& ownBinding(Call& c, const std::string& host) {
  for (auto& b : c.account.Domains.Bindings) {
    if (b.Host == host && b.Owner == c.account.Username) return b;
  }
  refuse(404, "not_found", "nothing is bound to " + host);
}

Reply unbind(Call& c) {
  domainTick(c.account);
  std::string host = c.param("host");
  DomainBinding& b = ownBinding(c, host);
  const DomainBinding* gone = &b;
  // Matching by address drops just this element and leaves b unusable, so the audit line takes the
  // host from the request parameter.
  std::erase_if(c.account.Domains.Bindings, [&](const DomainBinding& x) { return &x == gone; });
  c.account.audit("domain.unbind", host);
  return ok();
}

Reply botProtection(Call& c) {
  domainTick(c.account);
  auto b = body<BindBody>(c);
  // Being optional, the field separates a missing value, which is refused, from an explicit false,
  // which turns protection off.
  if (!b.BotProtection) refuse(400, "invalid_request", "bot_protection is required: true or false");
  DomainBinding& held = ownBinding(c, b.Host);
  if (held.BotProtection != *b.BotProtection) {
    held.BotProtection = *b.BotProtection;
    held.UpdatedAt = c.account.now();
    c.account.audit("domain.bot_protection", fmt::format("{} {}", b.Host, held.BotProtection ? "on" : "off"));
  }
  return c.json(BindingAnswer{servedBinding(c.account, held)});
}

// Lists the caller's bindings. The two filters combine, and an empty one matches everything.
Reply bindings(Call& c) {
  domainTick(c.account);
  std::string domain = c.param("domain"), target = c.param("target");
  std::vector<DomainBinding> out;
  for (const auto& b : c.account.Domains.Bindings) {
    if (b.Owner != c.account.Username) continue;
    if (!domain.empty() && b.Domain != domain) continue;
    if (!target.empty() && b.Target != target) continue;
    out.push_back(servedBinding(c.account, b));
  }
  return c.list(out);
}

// The hooks: what happens outside the Console, on request.
struct DNSHook {
  std::string Domain, Records;
  int64_t Propagation = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<DNSHook>;
    return std::make_tuple(F::req("domain", &DNSHook::Domain), F::req("records", &DNSHook::Records),
                           F::omit("propagation", &DNSHook::Propagation));
  }
};

// The fault may be left out; it is then empty, which clears an earlier one.
struct CertHook {
  std::string Domain, Fault;
  static auto jsonFields() {
    using F = jsonio::Fields<CertHook>;
    return std::make_tuple(F::req("domain", &CertHook::Domain), F::omit("fault", &CertHook::Fault));
  }
};

struct ClockHook {
  int64_t Advance = 0;
  static auto jsonFields() { return std::make_tuple(jsonio::Fields<ClockHook>::req("advance", &ClockHook::Advance)); }
};

// Turns a failure raised by the domain model, such as an unknown domain or records word, into a
// 400 reply with the same message.
template <class F>
Reply hook(F&& f) {
  try {
    f();
  } catch (const errs::Failure& e) {
    refuse(400, "invalid_request", e.error().message());
  }
  return ok();
}

}  // namespace

// Routes that share a path differ by method: GET lists, POST adds, PATCH changes and DELETE
// removes. The three hooks at the end act on the emulated surroundings instead and end in an empty
// JSON object.
void addDomainRoutes(std::vector<Route>& out) {
  out.push_back({"GET", "/api/v1/domains", readServices, list});
  out.push_back({"POST", "/api/v1/domains", manageServices, claim});
  out.push_back({"PATCH", "/api/v1/domains", manageServices, setFront});
  out.push_back({"DELETE", "/api/v1/domains", manageServices, removeDomain});
  out.push_back({"POST", "/api/v1/domains/verify", manageServices, verify});
  out.push_back({"GET", "/api/v1/domains/bindings", readServices, bindings});
  out.push_back({"POST", "/api/v1/domains/bindings", manageServices, bind});
  out.push_back({"PATCH", "/api/v1/domains/bindings", manageServices, botProtection});
  out.push_back({"DELETE", "/api/v1/domains/bindings", manageServices, unbind});

  out.push_back({"POST", "/api/dev/dns", {}, [](Call& c) {
                   auto h = body<DNSHook>(c);
                   return hook([&] { publishRecords(c.account, h.Domain, h.Records, h.Propagation); });
                 }});
  out.push_back({"POST", "/api/dev/cert", {}, [](Call& c) {
                   auto h = body<CertHook>(c);
                   return hook([&] { setCertFault(c.account, h.Domain, h.Fault); });
                 }});
  out.push_back({"POST", "/api/dev/clock", {}, [](Call& c) {
                   auto h = body<ClockHook>(c);
                   // Time may only move forward, since domainTick reacts to a clock that went back
                   // by restarting its schedule without running any checks.
                   if (h.Advance < 0) refuse(400, "invalid_request", "advance must not be negative");
                   // No checks run here. The passes this jump makes due are caught up by
                   // domainTick at the start of the next domain or binding request.
                   c.account.Clock = c.account.now() + h.Advance;
                   return ok();
                 }});
}

}  // namespace devconsole
