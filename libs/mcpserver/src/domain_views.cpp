/*
 * Turns the Console's domain records into what the agent reads, and applies the argument rules the
 * domain tools share. domainItemFrom flattens one claim into a domainItem, sorts its error text by
 * state and fills in ready-made arguments for later calls. webHostsArg checks a list before it is
 * sent and reports a bad one through the call object, while coveringWildcard fetches the account's
 * domain list afresh on each lookup. Nothing is kept between calls.
 */
#include "domain_views.h"

#include <fmt/core.h>

#include "names/hosts.h"
#include "strs/strs.h"
#include "tool.h"

namespace mcpserver {

domainItem domainItemFrom(const apiclient::Domain& d) {
  domainItem it;
  std::string state = d.State();
  it.domain = d.Domain;
  // A claim without a target of its own borrows that of its single binding. With two or more
  // bindings no one app stands for the domain, so target stays empty.
  it.target = d.Target.empty() && d.Bindings.size() == 1 ? d.Bindings[0].Target : d.Target;
  it.front = d.Front;
  it.node_daemon = d.NodeDaemon;
  it.web_hosts = d.WebHosts;
  it.wildcard = d.IsWildcard;
  it.base = d.Base();
  if (d.IsWildcard) {
    it.covers = fmt::format(
        "every hostname exactly one label under {0} (app.{0} yes; a.b.{0} no; {0} itself no). A DNS wildcard, not a "
        "regular expression.",
        it.base);
  }
  it.state = state;
  it.serving = d.Serving();
  // In the DNS grace state the error text goes to note, so the agent does not report it as an
  // outage. The pause text below cannot overwrite it, since state holds one value.
  if (state == "active_dns_grace") {
    it.note = d.LastError;
  } else {
    it.last_error = d.LastError;
  }
  if (state == "active_cert_paused") {
    it.note =
        "The certificate check has not run yet; it starts once the front serves hostnames under this wildcard. The "
        "domain is serving. Nothing is wrong with the user's DNS.";
  }
  it.cert_error = d.CertError;
  it.probe_host = d.ProbeHost;
  it.probe_misses = d.ProbeFails;
  for (const auto& b : d.Bindings) {
    it.hosts.push_back(b.Host + " -> " + b.Target);
    it.bindings.push_back({b.Host, b.Target, b.URL, b.Serving, {b.Host, true}});
  }
  // A wildcard is left out because its name is a pattern, not a hostname a browser can open.
  if (d.Active && !d.IsWildcard && d.Attached()) it.verified = "https://" + d.Domain;
  for (const auto& r : d.Records) it.dns_records.push_back({r.Type, r.Name, r.Value, r.Note});
  it.verify_args = {d.Domain};
  it.remove_args = {d.Domain, true};
  // An exact domain that already has a binding gets no hint.
  if (d.IsWildcard) {
    it.bind_hint = "call domain_bind with host \"<label>." + it.base +
                   "\" and the app target; one label serves one app, and a label that has never been used works "
                   "immediately";
  } else if (d.Bindings.empty()) {
    it.bind_hint = "call domain_bind with host \"" + d.Domain + "\" and the app target";
  }
  return it;
}

domainCheckOut domainCheckFrom(const apiclient::DomainCheck& c) { return {c.OK, c.Found, c.Expected, c.Detail, c.Probe}; }

std::optional<std::vector<std::string>> webHostsArg(const call& cl, std::string_view front,
                                                    const std::optional<std::vector<std::string>>& in) {
  // Absent goes with every front, but even an empty list is refused below unless front is global,
  // because [] is itself a request.
  if (!in) return std::nullopt;
  if (front != "global") {
    cl.fail(fmt::format("web_hosts only applies to front \"global\" (you passed front {}).", strs::quote(front)),
            "drop web_hosts, or use front \"global\"");
  }
  std::vector<std::string> hosts;
  for (const std::string& raw : *in) {
    std::string h(strs::trim(raw));
    if (h.empty()) continue;
    // The slash is the whole test: "box" fails, while "ann/box" passes whether or not such a host
    // exists.
    if (h.find('/') == std::string::npos) {
      cl.fail(fmt::format("web_hosts entry {} is not a host.", strs::quote(h)),
              "pass each host fully qualified as \"username/daemon\"; host_list shows web_capable true for hosts that "
              "qualify");
    }
    hosts.push_back(std::move(h));
  }
  // Blank entries only are not the empty list that clears it: sent as [],
  // they would let every web-capable host serve the zone.
  if (hosts.empty() && !in->empty()) {
    cl.fail("web_hosts names no host: every entry is blank.",
            "pass each host fully qualified as \"username/daemon\", or an empty list [] to let every web-capable host "
            "serve");
  }
  return hosts;
}

std::string frontPhrase(const apiclient::Domain& d) {
  if (d.Front != "global") return d.Front;
  if (d.WebHosts.empty()) return "global, served by all of the user's web servers";
  return fmt::format("global, served by {} of the user's web servers: {}", d.WebHosts.size(),
                     strs::join(d.WebHosts, ", "));
}

std::optional<std::string> coveringWildcard(const call& cl, const std::string& name) {
  // name must already be normalized, since it is compared as it stands with normalized domains.
  if (name.find('*') != std::string::npos || !names::ValidHostCandidate(name)) return std::nullopt;
  auto domains = apiclient::DomainsAPI(cl.api()).Domains(cl.ctx);
  // The whole list is searched for an exact claim first, so app.example.com wins over
  // *.example.com wherever the two stand in it.
  for (const auto& d : domains) {
    if (names::NormalizeHost(d.Domain) == name) return std::nullopt;
  }
  for (const auto& d : domains) {
    if (d.IsWildcard && d.Claimed && names::WildcardCovers(names::NormalizeHost(d.Domain), name)) return d.Domain;
  }
  return std::nullopt;
}

}  // namespace mcpserver
