// domain_add: records a claim on a name the user owns and returns the DNS
// records to create; with a target, attaches an app to an exact domain
// once its ownership is proven.
#include <fmt/core.h>

#include <algorithm>

#include "apiclient/domains.h"
#include "apiclient/inventory.h"
#include "domain_views.h"
#include "names/hosts.h"
#include "strs/strs.h"
#include "tool.h"

namespace mcpserver {

namespace {

// The arguments as the agent sends them. Only domain is required, and the handler reads an empty
// string in the others as not given. web_hosts is an optional so that a list left out differs from
// an empty one.
struct domainAddIn {
  std::string domain, target, front, node;
  std::optional<std::vector<std::string>> web_hosts;
  static auto jsonFields() {
    using F = jsonio::Fields<domainAddIn>;
    // These descriptions go into the schema the agent reads. The front values come from
    // domainFronts, the same list domainAdd checks against, so the two cannot drift apart.
    return std::make_tuple(
        F::req("domain", &domainAddIn::domain,
               "the DNS name the user owns: one hostname (blog.example.com) or a wildcard (*.lab.example.com) covering "
               "every hostname one label under a zone"),
        F::omit("target", &domainAddIn::target,
                "optional: an app to publish on an EXACT domain once it verifies, 'username/daemon/app' from "
                "service_list. Owning a name and publishing on it are two steps - domain_bind is the second, and it is "
                "the only way to publish a wildcard label"),
        F::omit("front", &domainAddIn::front,
                "edge (default, shared Halvane edge), node (a host the user owns running the entrypoint role) or "
                "global (the user's web-capable gateway hosts)")
            .withEnum(domainFronts),
        F::omit("node", &domainAddIn::node, "only for front node: the entrypoint host, fully qualified 'username/daemon'"),
        F::omit("web_hosts", &domainAddIn::web_hosts,
                "front global only: the web-capable hosts allowed to serve this zone, each fully qualified "
                "'username/daemon' (host_list shows web_capable). Omit for all of them"));
  }
};

// The claim plus the summary, next_steps and warnings inherited from Outcome, which the handler
// fills as it goes.
struct domainAddOut : Outcome {
  domainItem domain;
  static auto jsonFields() {
    using F = jsonio::Fields<domainAddOut>;
    return std::tuple_cat(std::make_tuple(F::req("domain", &domainAddOut::domain)), outcomeFields<domainAddOut>());
  }
};

// Adjacent literals join into one string, so each line has to carry its own trailing space.
// describe adds the scope sentence afterwards, which is why no token scope is mentioned here.
constexpr const char* kText =
    "Records a domain the user owns and returns the DNS records to create at their DNS provider (dns_records). It "
    "attaches no app on its own: nothing is live until domain_verify passes and a hostname is pointed at an app with "
    "domain_bind. A wildcard \"*.lab.example.com\" covers every hostname exactly one label deep under the zone "
    "(not a.b.lab.example.com, not the zone itself) and costs one domain slot: claim it ONCE for a CI or preview "
    "zone, never per hostname, and never claim a hostname that a wildcard the user already holds covers. For a "
    "wildcard the TXT record goes on the base zone and the pointing record on the literal \"*\" label; "
    "\".lab.example.com\" is read as the same claim as \"*.lab.example.com\". Certificates under a wildcard are "
    "automatic per hostname, issued on the first HTTPS request. Fronts: edge (default) is the shared Halvane edge "
    "(point a CNAME, or A records for an apex); node is a host the user owns running the entrypoint role, which "
    "terminates TLS itself so the platform never sees plaintext (point an A record at it); global is every "
    "web_capable gateway host of the user, sharing one certificate (needs at least one web_capable host; web_hosts, "
    "since v0.12.1, restricts the set). Re-running for the same domain is an update, not an error, and returns the "
    "records again. With target on a brand-new exact domain, the app is attached when this tool is called a second "
    "time with the same arguments after domain_verify reports ownership proven.";

// Checks every argument before ClaimDomainSpec, the call that records the claim, so a refusal on
// the way leaves no new claim behind. After that call the work is reporting: exact domains return
// from their own branch, and the tail of the function is for wildcards alone.
domainAddOut domainAdd(const call& cl, const domainAddIn& in) {
  // All checks and the claim use this normalized name, while the errors about its form quote
  // in.domain, so that the agent recognises what it typed.
  std::string name = names::NormalizeDomainInput(in.domain);
  // Tested before the general name check, so a misplaced star, as in foo.*.example.com, gets
  // advice about wildcards rather than a plain "not a DNS name".
  if (!names::WildcardShape(name).wellFormed) {
    cl.fail(fmt::format("domain {} uses \"*\" in a place a claim cannot.", strs::quote(in.domain)),
            "a wildcard is a single leading \"*.\" label, like *.lab.example.com; it is a DNS wildcard covering "
            "exactly one label, not a regular expression");
  }
  // The dot is looked for in the base, not in the whole name. "*.com" contains a dot, but its base
  // "com" does not, so it is refused; "*.example.com" passes.
  if (name.empty() || names::DomainBase(name).find('.') == std::string::npos) {
    cl.fail(fmt::format("domain {} is not a DNS name.", strs::quote(in.domain)),
            "pass the fully-qualified domain the user owns, for example blog.example.com, or a wildcard like "
            "*.lab.example.com");
  }
  std::string target(strs::trim(in.target));
  // A blank target means the claim is wanted without an app, so the format is enforced only when
  // something was given.
  if (!target.empty()) target = requireTarget(cl, in.target);

  // A lookup that fails is dropped on purpose: covering stays empty and the claim goes ahead. When
  // it succeeds and the account has verified *.lab.example.com, a claim on api.lab.example.com
  // stops here, because the new exact claim would take precedence over the working wildcard.
  std::optional<std::string> covering;
  (void)errs::capture([&] { covering = coveringWildcard(cl, name); });
  if (covering) {
    cl.fail(fmt::format("{0} is already covered by the wildcard {1}, which this account owns and has verified.\n"
                        "Claiming it separately would not publish it: an exact claim beats the wildcard covering it "
                        "even before it is proven, so {0} would STOP resolving until the claim is removed or its own "
                        "TXT record exists.",
                        name, *covering),
            fmt::format("call domain_bind with host {} and the app target instead. A label under a verified wildcard "
                        "needs no claim, no DNS record and no verification.",
                        strs::quote(name)));
  }

  // " Edge " and "edge" are the same choice, and a blank one means edge. The default is set before
  // the list check, which would otherwise refuse the empty string.
  std::string front = strs::toLower(strs::trim(in.front));
  if (front.empty()) front = "edge";
  if (std::find(domainFronts.begin(), domainFronts.end(), front) == domainFronts.end()) {
    cl.fail(fmt::format("unknown front {}.", strs::quote(in.front)), "use edge, node or global");
  }
  std::string node(strs::trim(in.node));
  // An empty node has no slash either, so this one test catches both a missing argument and a
  // short name such as "vm1".
  if (front == "node" && node.find('/') == std::string::npos) {
    cl.fail("front \"node\" needs the node argument.",
            "pass the entrypoint host as \"username/daemon\"; host_list shows entrypoint_capable true for hosts that "
            "qualify");
  }
  domainAddOut out;
  if (front == "node") {
    // Only to warn early; the Console decides.
    apiclient::Topology topo;
    // capture returns the error, so the body runs only when the topology was read. If the read
    // fails, the early warnings are missing and the claim is still attempted.
    if (!errs::capture([&] { topo = apiclient::InventoryAPI(cl.api()).Topology(cl.ctx); })) {
      for (const auto& h : topo.Daemons) {
        // A node that matches no host in the topology gets no warning here; the claim below
        // settles it.
        if (h.Name != node) continue;
        if (!h.EntrypointCapable) {
          out.warnings.push_back(fmt::format(
              "host {} does not report the entrypoint role; enable [entrypoint] in its config or the claim will be "
              "refused.",
              strs::quote(node)));
        }
        // An empty RemoteAddr is taken as offline. This test is separate from the role test, so
        // one host can collect both warnings.
        if (h.RemoteAddr.empty()) {
          out.warnings.push_back(fmt::format(
              "host {} is offline, so its public IP is unknown and the A record cannot be shown yet.", strs::quote(node)));
        }
      }
    }
  }
  // front must be lowercased and defaulted by now, since both this call and the claim receive it
  // as it stands.
  auto hosts = webHostsArg(cl, front, in.web_hosts);

  // A claim whose app could not be attached is still a claim: the agent
  // gets it, with what failed and how to finish, instead of an error that
  // invites a retry into a conflict.
  apiclient::Domain d;
  // Set only when the claim was recorded but its app could not be attached; it stays empty after a
  // full success.
  errs::Error bindErr;
  errs::Error err = errs::capture(
      [&] { d = apiclient::DomainsAPI(cl.api()).ClaimDomainSpec(cl.ctx, name, target, {front, node, hosts}); });
  if (err) {
    // ClaimRecorded is the one failure that means the claim exists. Any other error ends the call
    // under this tool's name.
    const auto* recorded = errs::as<apiclient::ClaimRecorded>(err);
    if (!recorded) failTool(cl.tool, err);
    // The assignment inside the capture never happened when the call threw, so the recorded domain
    // has to be taken from the error.
    d = recorded->domain();
    bindErr = err;
  }
  out.domain = domainItemFrom(d);
  // Worded from the domain the Console returned, not from the front argument, so the summary tells
  // what was recorded.
  std::string phrase = frontPhrase(d);
  const std::string verifyStep =
      "Then pass verify_args to domain_verify. DNS propagation can take minutes; verification also re-runs "
      "automatically every 5 minutes.";
  if (!d.IsWildcard) {
    out.summary = fmt::format("Added {} (front: {}). Not live yet: the DNS records must exist first.", d.Domain, phrase);
    out.next_steps = {
        "Show the user the dns_records and have them create every record at their DNS provider (the TXT record "
        "proves ownership; the CNAME or A record does the pointing).",
        verifyStep};
    // The failed attachment becomes a warning with its code and cause. Both the warning and the
    // extra step lead to domain_bind, because the claim is already there and only the publishing
    // is left.
    if (bindErr) {
      Classified c = classify(bindErr);
      out.warnings.push_back(fmt::format(
          "The claim on {0} is recorded, but attaching {1} to it failed ({2}): {3}. Nothing is published on {0} yet. "
          "Do not call domain_add again for this: fix the cause, then call domain_bind with host {4} and target {5}.",
          d.Domain, target, c.code, c.detail, strs::quote(d.Domain), strs::quote(target)));
      out.next_steps.push_back(fmt::format("Finish publishing with domain_bind: host {}, target {}.",
                                           strs::quote(d.Domain), strs::quote(target)));
    } else if (!target.empty() && !d.Attached()) {
      // Reached when the claim raised no error but the app is not attached yet. The agent has to
      // repeat the same call after verification, so this step is added only when a target was
      // given.
      out.next_steps.push_back("Once domain_verify reports ownership proven, call domain_add again with the same "
                               "arguments: that is what attaches " +
                               target + " to " + d.Domain + ".");
    }
    return out;
  }
  // For *.lab.example.com the base is lab.example.com. The steps below need it because the TXT
  // record belongs on the base and the pointing record on the star name.
  std::string base = d.Base();
  out.summary = fmt::format(
      "Added the wildcard {} (front: {}). Once it verifies, a hostname one label under {} can be pointed at an app, "
      "including names that do not exist yet.",
      d.Domain, phrase, base);
  out.next_steps = {
      "Show the user the dns_records and have them create every record at their DNS provider (the TXT record proves "
      "ownership; the CNAME or A record does the pointing).",
      verifyStep,
      "This is a one-time claim for the whole zone: do not call domain_add again for individual hostnames under " +
          base + ".",
      "The TXT record goes on " + base + " itself, NOT on the \"*\" name; the CNAME or A record goes on the literal "
      "\"*.\" name under " + base + ". dns_records already shows both."};
  // A target given with a wildcard does not fail the call: the claim stands, and the agent is told
  // which hostname form to bind later, such as api.lab.example.com.
  if (!target.empty()) {
    out.warnings.push_back(fmt::format(
        "target {} was not attached: a wildcard has no hostname of its own. Once it verifies, call domain_bind with "
        "a host one label under {} (like api.{}) and that target.",
        target, base, base));
  }
  return out;
}

}  // namespace

// The static builds the spec on the first call and keeps it until the process ends. That matters
// because the handler bindTool makes holds a plain pointer to the spec its add function was given,
// and that spec must outlive the handler.
const toolSpec& domainAddTool() {
  static const toolSpec t = bindTool<domainAddIn, domainAddOut>({.name = "domain_add",
                                                                 .title = "Add a custom domain the user owns",
                                                                 .hints = hint::idempotent,
                                                                 .scope = "services:manage",
                                                                 .text = kText},
                                                                domainAdd);
  return t;
}

}  // namespace mcpserver
