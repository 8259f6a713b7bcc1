// domain_list: every custom domain of the account with its state, the
// records still to create and the arguments for the next tool.
#include <fmt/core.h>

#include "apiclient/each.h"
#include "apiclient/domains.h"
#include "domain_views.h"
#include "paging.h"
#include "tool.h"

namespace mcpserver {

namespace {

// A domain item carries its DNS records, bindings and argument objects.
constexpr int64_t kDomainPage = 25;

// Adds no arguments of its own: the fields and their schema come from pageArgs, and the page size
// is supplied separately when the tool is bound.
struct domainListIn : pageArgs {
  static auto jsonFields() { return pageArgFields<domainListIn>(); }
};

// Joins three sets of keys into one flat object: the domains, the paging keys and the common
// outcome keys. The tuple order in jsonFields has to list all three sources, or the keys of the
// one left out would be missing from the output.
struct domainListOut : Outcome, pageKeys {
  // Holds JSON text that is already encoded, which is why domainList assigns to its json member
  // instead of appending items.
  pageItems<domainItem> domains;
  static auto jsonFields() {
    using F = jsonio::Fields<domainListOut>;
    return std::tuple_cat(std::make_tuple(F::req("domains", &domainListOut::domains)), pageOutFields<domainListOut>(),
                          outcomeFields<domainListOut>());
  }
};

constexpr const char* kText =
    "Lists the custom domains the user owns on Halvane. A claim is either one exact hostname (blog.example.com) or a "
    "wildcard \"*.lab.example.com\" that serves every hostname exactly one label under the zone, including names that "
    "do not exist yet: that is what CI and preview environments use, claim once and every branch gets its own "
    "hostname with no further calls. Each item carries the DNS records still to create (dns_records) and ready "
    "arguments for domain_verify (verify_args) and domain_remove (remove_args). state is one of: pending_dns (the "
    "ownership TXT record has not been seen); verifying (ownership proven, the name does not point at the right "
    "place yet); active (serving); active_dns_grace (a live wildcard whose last DNS check missed: Halvane keeps "
    "serving through two misses, so it is live and must NOT be reported as an outage); active_cert_paused (a live "
    "wildcard whose certificate check has not run yet: serving, not a fault); cert_invalid (really broken: DNS is "
    "right but the certificate served is not valid, and cert_error names the exact fix). serving is true for all "
    "three active states: branch on serving rather than comparing state with \"active\". last_error is only ever a "
    "real fault; transient observations go in note. A wildcard has no single URL, so it carries base and covers "
    "instead.";

// Walks the whole account once, counting as it goes, and lets the page object pick which domains
// are returned. The counts therefore describe the account while the items describe one page.
domainListOut domainList(const call& cl, const domainListIn& in) {
  pager pg(cl, in, {}, kDomainPage);
  // The list has one entry, so there is a single section. Its index 0 is the one used in offer, in
  // keep and in r.items[0] below; the three must stay in step.
  orderedPage page(pg, {""});
  // Captured by reference and raised inside the walk, so they are complete only after cl.console
  // returns.
  size_t serving = 0, invalid = 0;
  cl.console([&] {
    apiclient::DomainsEach(cl.api(), cl.ctx, [&](const apiclient::Domain& d) {
      // The item is built for each domain, even one that will not be on the page, because serving
      // and state are worked out by domainItemFrom and are needed for the counts.
      domainItem item = domainItemFrom(d);
      if (item.serving) ++serving;
      if (item.state == "cert_invalid") ++invalid;
      // Encoding is done only for domains the page accepts, which spares the work for the rest.
      if (page.offer(0, d.Domain)) page.keep(0, jsonio::encode(item));
    });
  });
  // Must follow the walk, since the total and the next cursor depend on all the offers made.
  pageResult r = page.finish();
  domainListOut out;
  out.domains.json = std::move(r.items[0]);
  out.total = r.totalKey();
  out.next_cursor = r.next;
  size_t all = static_cast<size_t>(r.total);
  // With 30 domains of which 28 serve, this reads "30 custom domain(s), 28 serving." even if the
  // page shows fewer.
  out.summary = fmt::format("{} custom domain(s), {} serving.", all, serving);
  if (invalid > 0) out.summary += fmt::format(" {} serve an INVALID certificate despite correct DNS.", invalid);
  out.summary += showing(r);
  // Pushed before the advice below, so that fetching the next page comes first among the steps.
  if (!r.next.empty()) out.next_steps.push_back(pageStep(cl, r, ""));
  // An empty account has to be tested first: there serving equals all and invalid is 0, so the
  // repair branch would add nothing and the caller would get no step.
  if (all == 0) {
    out.next_steps.push_back(
        "To put an app on a domain the user owns, call domain_add; ownership is proven before a hostname can be "
        "pointed at an app.");
  } else if (invalid > 0 || serving < all) {
    // Added when something needs attention, for example 3 domains with 2 serving. Inserting at the
    // end keeps a page step already in the list, which an assignment would drop.
    out.next_steps.insert(
        out.next_steps.end(),
        {"For each pending_dns/verifying domain, make sure its dns_records exist at the DNS provider, then pass its "
         "verify_args to domain_verify.",
         "For each cert_invalid domain, relay its cert_error to the user - it names the exact fix - then re-run "
         "domain_verify.",
         "Leave active_dns_grace and active_cert_paused alone: those domains are serving, and the user has nothing "
         "to fix."});
  }
  return out;
}

}  // namespace

const toolSpec& domainListTool() {
  // Static and declared before the spec because the spec is given its c_str(); a local string
  // would leave that pointer dangling after the first call. The page size in the schema is the
  // same constant the pager uses.
  static const std::string text = std::string(kText) + kPageSentence;
  static const toolSpec t = bindTool<domainListIn, domainListOut>({.name = "domain_list",
                                                                   .title = "List custom domains",
                                                                   .hints = hint::readOnly,
                                                                   .scope = "read or services:manage",
                                                                   .text = text.c_str()},
                                                                  domainList,
                                                                  pagedSchema(jsonio::inputSchema<domainListIn>(), kDomainPage));
  return t;
}

}  // namespace mcpserver
