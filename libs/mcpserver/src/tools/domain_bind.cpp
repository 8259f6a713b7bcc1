// domain_bind: publishes one hostname on a domain the user owns; binding a
// bound hostname again re-points it.
#include <fmt/core.h>

#include "apiclient/domains.h"
#include "domain_views.h"
#include "names/hosts.h"
#include "strs/strs.h"
#include "tool.h"

namespace mcpserver {

namespace {

// Both arguments are required. host is the full name, never just the label under a wildcard.
struct domainBindIn {
  std::string host, target;
  static auto jsonFields() {
    using F = jsonio::Fields<domainBindIn>;
    return std::make_tuple(F::req("host", &domainBindIn::host,
                                  "the whole hostname to publish, e.g. api.lab.example.com; for an exact domain, the "
                                  "domain itself"),
                           F::req("target", &domainBindIn::target,
                                  "the HTTP app it should reach, 'username/daemon/app' from service_list"));
  }
};

// The binding as it stands after the call. previous is filled only when the hostname moved from a
// different app, so an empty one also covers a first binding and a repeat of the same one.
struct domainBindOut : Outcome {
  domainBindingItem binding;
  std::string previous, url;
  static auto jsonFields() {
    using F = jsonio::Fields<domainBindOut>;
    return std::tuple_cat(
        std::make_tuple(F::req("binding", &domainBindOut::binding),
                        F::omit("previous", &domainBindOut::previous,
                                "the app this hostname reached before, when this call re-pointed it"),
                        F::omit("url", &domainBindOut::url)),
        outcomeFields<domainBindOut>());
  }
};

constexpr const char* kText =
    "Publishes one hostname on a domain the user owns, pointing it at one of the user's HTTP apps. Under a wildcard "
    "this is one service per label, and a label never used before needs no claim, no DNS record, no verification and "
    "no certificate step; an exact domain binds to itself. Certificates are never your job: the front issues one on "
    "the first HTTPS request (a few seconds of cold start) and renews it. The only cost is the limit on brand-new "
    "hostnames under a wildcard: 10 an hour per wildcard and 40 a week per registered domain on the shared edge. A "
    "wildcard covers one label deep only. Pass the whole hostname. The domain must already be owned and verified "
    "(domain_list). NEVER call domain_add for a hostname a wildcard the user already holds covers. Binding a hostname "
    "that is already bound re-points it in place and reports the old target in previous; that is not an error.";

// Validates both arguments, notes what the hostname reached before, binds it, then words the
// result by whether it moved. BindDomain is the only step that changes anything, and a binding
// that does not serve yet is still reported as a success with a warning.
domainBindOut domainBind(const call& cl, const domainBindIn& in) {
  std::string host = names::NormalizeHost(in.host);
  // Checked ahead of the general hostname test so that a wildcard gets its own advice:
  // "*.lab.example.com" is answered with the suggestion api.lab.example.com.
  if (host.find('*') != std::string::npos) {
    cl.fail(fmt::format("{} is a wildcard claim, not a hostname.", strs::quote(in.host)),
            "a wildcard hosts one service per label and has no hostname of its own: pass a concrete name one label "
            "under its base, like api." +
                names::DomainBase(host));
  }
  // The separate dot test turns away single labels such as "localhost", which cannot be a hostname
  // on an owned domain.
  if (!names::ValidHostCandidate(host) || host.find('.') == std::string::npos) {
    cl.fail(fmt::format("host {} is not a DNS hostname.", strs::quote(in.host)),
            "pass the fully-qualified hostname to publish, for example api.lab.example.com");
  }
  std::string target = requireTarget(cl, in.target);
  apiclient::DomainsAPI api(cl.api());
  // Only to say what the hostname reached before; the bind goes ahead
  // without it.
  std::string previous;
  std::vector<apiclient::DomainBinding> before;
  // This has to run before BindDomain, as the old target can no longer be read once it is
  // replaced. If the listing fails, previous stays empty and the summary says "Published" even for
  // a hostname that moved.
  if (!errs::capture([&] { before = api.DomainBindings(cl.ctx, "", ""); })) {
    for (const auto& b : before) {
      // The listed host is normalized too, so a difference in spelling does not hide a match. If
      // the hostname reached alice/vm1/web and target is alice/vm1/api, previous becomes
      // alice/vm1/web; if both are the same app, it stays empty.
      if (names::NormalizeHost(b.Host) == host && b.Target != target) previous = b.Target;
    }
  }
  // Unlike the listing above, a failure here ends the call, as this tool's classified error.
  auto b = cl.console([&] { return api.BindDomain(cl.ctx, host, target); });
  domainBindOut out;
  // Settled first because the binding item, the summary and the next steps all repeat this
  // address. Without one from the Console, it is built from the normalized host.
  out.url = b.URL.empty() ? "https://" + host : b.URL;
  // The values are matched by position, so their order must follow the fields of
  // domainBindingItem.
  out.binding = {b.Host, b.Target, out.url, b.Serving, {b.Host, true}};
  out.previous = previous;
  if (!previous.empty()) {
    out.summary = fmt::format("Re-pointed {} from {} to {}. It serves at {}.", host, previous, target, out.url);
  } else {
    out.summary = fmt::format("Published {} at {}, serving {}.", host, out.url, target);
  }
  out.next_steps = {
      "Fetch " + out.url +
          " to confirm. The FIRST request for a hostname that has never served takes a few extra seconds while its "
          "certificate is issued, and a failure in that window is worth one retry.",
      "To move this hostname to another app, call domain_bind again with the same host; to stop it serving, pass "
      "unbind_args to domain_unbind."};
  // Not an error, since the binding is stored. The warning names the likely causes so that the
  // agent looks at the parent domain instead of binding again.
  if (!b.Serving) {
    out.warnings.push_back(
        "The binding was recorded but the routing table does not answer for this hostname yet. Call domain_list: its "
        "parent domain is probably not verified (state pending_dns or verifying), or an exact claim on this name is "
        "shadowing the wildcard that covers it.");
  }
  // Independent of Serving, so both warnings can appear in one result. It is raised here because
  // an agent confirming the address with a plain fetch would take the 403 for a failed publish.
  if (b.BotProtection) {
    out.warnings.push_back(
        "The shared edge runs its browser challenge on this hostname, so an automated request (curl, a CI health "
        "check, a monitor) gets 403 and a verification page rather than the app. That is not an outage. A real "
        "browser passes it. To point a monitor or a CI gate at this service, check it on the private side instead.");
  }
  return out;
}

}  // namespace

// Built once, on the first call, and the same object is returned from then on. The idempotent hint
// fits because repeating a bind with the same arguments leaves the hostname on the same app.
const toolSpec& domainBindTool() {
  static const toolSpec t = bindTool<domainBindIn, domainBindOut>({.name = "domain_bind",
                                                                   .title = "Publish a hostname on a domain the user owns",
                                                                   .hints = hint::idempotent,
                                                                   .scope = "services:manage",
                                                                   .text = kText},
                                                                  domainBind);
  return t;
}

}  // namespace mcpserver
