// domain_front: moves a domain to another front, or changes which web
// hosts serve a global one.
#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "apiclient/domains.h"
#include "domain_views.h"
#include "errs/error.h"
#include "names/hosts.h"
#include "strs/strs.h"
#include "tool.h"

namespace mcpserver {

namespace {

// Turns a requested front into one API write and an answer worded by what that write altered.
// domainFront cleans and checks the arguments, reads the account's domains to remember the earlier
// state, writes, then compares the returned domain with that memory. The read has to come before
// the write, because afterwards the earlier state can no longer be fetched. Six endings follow,
// tested in order from unchanged to stopped; they differ in summary, steps and warnings, while the
// domain item is filled once from the write's reply.
struct domainFrontIn {
  std::string domain, front, node;
  // Optional because absent and empty mean different things: no value keeps the current list, an
  // empty list allows all web-capable hosts. A plain vector would merge the two.
  std::optional<std::vector<std::string>> web_hosts;
  static auto jsonFields() {
    using F = jsonio::Fields<domainFrontIn>;
    return std::make_tuple(
        F::req("domain", &domainFrontIn::domain,
               "the domain to move, exactly as domain_list reports it (a wildcard is its literal pattern, like "
               "*.lab.example.com)"),
        F::req("front", &domainFrontIn::front,
               "edge (shared Halvane edge), node (a host the user owns running the entrypoint role) or global (the "
               "user's web-capable gateway hosts)")
            .withEnum(domainFronts),
        F::omit("node", &domainFrontIn::node,
                "only for front node: the entrypoint host, fully qualified 'username/daemon'"),
        F::omit("web_hosts", &domainFrontIn::web_hosts,
                "front global only: the web-capable hosts allowed to serve this zone, each fully qualified "
                "'username/daemon'. Omit to keep the current list; pass an empty list for all of them"));
  }
};

struct domainFrontOut : Outcome {
  domainItem domain;
  static auto jsonFields() {
    using F = jsonio::Fields<domainFrontOut>;
    return std::tuple_cat(std::make_tuple(F::req("domain", &domainFrontOut::domain)), outcomeFields<domainFrontOut>());
  }
};

constexpr const char* kText =
    "Changes which front serves a custom domain: edge (the shared Halvane edge terminates TLS), node (a host the "
    "user owns running the entrypoint role terminates TLS itself, so the platform never sees plaintext) or global "
    "(every web_capable gateway host of the user serves the zone and shares one certificate). This is a DNS change "
    "whose cost you must tell the user before and after the call: every hostname under the zone stops serving until "
    "the new pointing record resolves, and the old front may keep answering from its cache meanwhile. Ownership is "
    "not re-proven. The returned dns_records are the records to publish; then call domain_verify. Moving to node is "
    "refused while any hostname under the zone reaches an app that requires a Halvane sign-in, since that gate runs "
    "at the edge. Asking for the current front changes nothing and is not an error. On global, changing only "
    "web_hosts is not an outage: omit web_hosts to keep the list, pass an empty list to allow every web_capable host "
    "again.";

// Supplies the words placed after "fronted by" or "served by" in each summary. It reads the domain
// the API returned, not the request, so an omitted web_hosts still yields the list in force.
std::string servedByPhrase(const apiclient::Domain& d) {
  if (d.Front == "node" && !d.NodeDaemon.empty()) return "the user's own node " + d.NodeDaemon;
  if (d.Front == "global") {
    // An empty list means no restriction, so it must be caught before the count is printed;
    // otherwise it would read "0 of the user's web servers". With ann/a and ann/b the next line
    // gives "2 of the user's web servers (ann/a, ann/b)".
    if (d.WebHosts.empty()) return "all of the user's web servers";
    return fmt::format("{} of the user's web servers ({})", d.WebHosts.size(), strs::join(d.WebHosts, ", "));
  }
  // Reached for edge and for whatever the branches above did not match.
  return "the shared Halvane edge";
}

domainFrontOut domainFront(const call& cl, const domainFrontIn& in) {
  std::string name = names::NormalizeDomainInput(in.domain);
  // Nothing below handles an empty name, so this depends on cl.fail not returning. The same holds
  // for the other argument checks.
  if (name.empty()) {
    cl.fail("domain is required.",
            "pass the domain exactly as domain_list reports it, for example blog.example.com or *.lab.example.com");
  }
  // Case and outer spaces are forgiven, so " Edge " becomes "edge" before the lookup in
  // domainFronts. The error message quotes the raw input, so the caller sees what was sent.
  std::string front = strs::toLower(strs::trim(in.front));
  if (std::find(domainFronts.begin(), domainFronts.end(), front) == domainFronts.end()) {
    cl.fail(fmt::format("unknown front {}.", strs::quote(in.front)),
            "use edge (the shared Halvane edge), node (a host the user owns running the entrypoint role) or global "
            "(all of the user's web-capable gateway hosts)");
  }
  std::string node(strs::trim(in.node));
  // One test covers both a missing node and one without its username: "" and "web1" have no slash
  // and fail, "ann/web1" passes. Whether the host exists or qualifies is not checked here.
  if (front == "node" && node.find('/') == std::string::npos) {
    cl.fail("front \"node\" needs the node argument.",
            "pass the entrypoint host as \"username/daemon\"; host_list shows entrypoint_capable true for hosts that "
            "qualify");
  }
  auto hosts = webHostsArg(cl, front, in.web_hosts);
  apiclient::DomainsAPI api(cl.api());
  // Only to tell a change from a repeat, and a zone that was serving from
  // one that was not: a failed read leaves the move as it is.
  std::optional<apiclient::Domain> prior;
  // Declared outside the lambda so that the result outlives the capture. An error in this read is
  // swallowed and prior stays empty, so the write still goes ahead.
  std::vector<apiclient::Domain> all;
  if (!errs::capture([&] { all = api.Domains(cl.ctx); })) {
    for (const auto& x : all) {
      // Compares against the normalised name, since the raw argument may be spelled differently
      // from the listed one.
      if (x.Domain == name) prior = x;
    }
  }
  // From here on the answer is built from d, the domain as the API reports it after the write, and
  // not from the arguments.
  auto d = cl.console([&] { return api.SetDomainFrontSpec(cl.ctx, name, {front, node, hosts}); });
  // If the reply names a different domain from the one remembered, the two can't be compared, so
  // the memory is dropped and the result is treated as having no known earlier state.
  if (prior && prior->Domain != d.Domain) prior.reset();
  domainFrontOut out;
  out.domain = domainItemFrom(d);
  std::string phrase = servedByPhrase(d);
  // Without a prior this is false, so an unread earlier state counts as a change. Otherwise front,
  // node and host list must all match: going from three web hosts to two is a change even though
  // Front stays "global".
  bool unchanged =
      prior && prior->Front == d.Front && prior->NodeDaemon == d.NodeDaemon && prior->WebHosts == d.WebHosts;
  const std::string publish =
      "Show the user the dns_records and have them replace the pointing record at their DNS provider. The ownership "
      "TXT record is unchanged and does not need re-creating.";
  const std::string verify =
      "Then pass verify_args to domain_verify. DNS propagation can take minutes; verification also re-runs "
      "automatically every 5 minutes.";
  // The two unchanged cases return first, so each later branch can speak of a change. This one
  // also needs the domain to be live, since a repeat on a domain still being set up has records
  // left to publish.
  if (unchanged && d.Active) {
    out.summary = fmt::format("{} is still fronted by {}: nothing changed, and it is serving.", d.Domain, phrase);
    out.next_steps = {"Nothing to publish or verify: the front and its DNS records are as they were."};
    return out;
  }
  if (unchanged) {
    out.summary = fmt::format("{} is still fronted by {}: nothing changed. It is not serving yet.", d.Domain, phrase);
    out.next_steps = {
        "Show the user the dns_records and have them create every record at their DNS provider (the TXT record proves "
        "ownership; the CNAME or A record does the pointing).",
        verify};
    return out;
  }
  // Has to precede the general active case below, because a global domain would match that one too
  // and lose the advice about removed hosts and their A records.
  if (d.Active && d.Front == "global") {
    out.summary = fmt::format("{} is now served by {}. It stays live: the remaining hosts keep serving it.", d.Domain,
                              phrase);
    out.next_steps = {
        "Hosts removed from the list stopped serving this zone and will not receive its certificate key again. Have "
        "the user remove those hosts' A records; dns_records lists the records that should remain."};
    return out;
  }
  if (d.Active) {
    out.summary = fmt::format("{} is now fronted by {}. It is still serving.", d.Domain, phrase);
    out.next_steps = {"Pass verify_args to domain_verify to confirm the new front serves it; dns_records lists the "
                      "records it needs."};
    return out;
  }
  // Both this ending and the last are for a domain that is not active now. A known earlier state
  // that was also inactive means the move caused no outage, so no warnings are set.
  if (prior && !prior->Active) {
    out.summary = fmt::format(
        "{} is now fronted by {}. It was not serving before this change either, so nothing stopped: it serves once "
        "the new pointing record resolves.",
        d.Domain, phrase);
    out.next_steps = {publish, verify};
    return out;
  }
  // What remains is an inactive domain whose prior was active or is unknown. For example, edge to
  // node with prior active and d inactive ends here, the only ending that fills in warnings.
  out.summary = fmt::format("{} is now fronted by {}. It is NOT serving right now: DNS still points at the old front.",
                            d.Domain, phrase);
  out.next_steps = {publish, verify};
  out.warnings = {
      "Every hostname under this zone stopped serving and stays down until the new pointing record resolves.",
      "The new front issues its own certificate on the first request after that, and the old front may keep "
      "answering from its cache until the record propagates."};
  return out;
}

}  // namespace

const toolSpec& domainFrontTool() {
  // Built once, on the first call, and returned by reference, so the reference stays valid until
  // static objects are destroyed.
  static const toolSpec t = bindTool<domainFrontIn, domainFrontOut>({.name = "domain_front",
                                                                     .title = "Change which front serves a domain",
                                                                     .hints = hint::idempotent,
                                                                     .scope = "services:manage",
                                                                     .text = kText},
                                                                    domainFront);
  return t;
}

}  // namespace mcpserver
