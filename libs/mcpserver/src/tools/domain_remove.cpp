// domain_remove: removes a custom domain and every hostname on it, behind
// the confirm interlock.
#include <fmt/core.h>

#include "apiclient/domains.h"
#include "names/hosts.h"
#include "tool.h"

namespace mcpserver {

namespace {

// Removes a domain in one forced API call, once the name is usable and the caller has confirmed.
// domainRemove normalises the name, rejects an empty one, passes the confirm gate and only then
// calls RemoveDomain. That order matters because nothing after the gate looks at confirm again.
struct domainRemoveIn {
  std::string domain;
  // Starts as false, so an input object that was not filled in can't count as consent.
  bool confirm = false;
  static auto jsonFields() {
    using F = jsonio::Fields<domainRemoveIn>;
    return std::make_tuple(F::req("domain", &domainRemoveIn::domain, "the domain to remove, from domain_list"),
                           F::req("confirm", &domainRemoveIn::confirm,
                                  "must be true; false returns what would be removed without removing it"));
  }
};

constexpr const char* kText =
    "Removes a custom domain. It stops serving immediately, together with every hostname bound to it; its "
    "certificate stops renewing and its routing is torn down. The apps and their other publications are untouched. "
    "The DNS records are the user's to delete at their DNS provider. Pass an item's remove_args from domain_list "
    "verbatim; confirm must be true.";

// Fills the shared simpleOut result instead of a type of its own, since there is no domain left to
// describe.
simpleOut domainRemove(const call& cl, const domainRemoveIn& in) {
  std::string name = names::NormalizeDomainInput(in.domain);
  // Stops before the gate, so the confirm message can't be built around a blank name.
  if (name.empty()) cl.fail("domain is required.", "call domain_list and pass an item's remove_args object verbatim");
  // One phrase serves the gate message, the removed key and the summary, so all three name the
  // same normalised domain: "custom domain blog.example.com", say.
  std::string what = "custom domain " + name;
  // The gate has to stop the call by not returning when confirm is false; the removal below
  // follows without a condition.
  confirmGate(cl, in.confirm,
              fmt::format("confirm was false, so nothing was removed. This would stop {} serving.", what));
  // The hostnames go with it: an agent asked to remove a domain means it.
  cl.console([&] { apiclient::DomainsAPI(cl.api()).RemoveDomain(cl.ctx, name, {apiclient::WithForce()}); });
  simpleOut out;
  out.removed = what;
  out.summary = "Removed " + what + ".";
  out.next_steps = {"Call domain_list to confirm it is gone; remind the user they can delete the DNS records they created."};
  return out;
}

}  // namespace

const toolSpec& domainRemoveTool() {
  // Marked both destructive and idempotent: it takes something away, and repeating it aims at the
  // same end state.
  static const toolSpec t = bindTool<domainRemoveIn, simpleOut>({.name = "domain_remove",
                                                                 .title = "Remove a custom domain",
                                                                 .hints = hint::destructive | hint::idempotent,
                                                                 .scope = "services:manage",
                                                                 .text = kText},
                                                                domainRemove);
  return t;
}

}  // namespace mcpserver
