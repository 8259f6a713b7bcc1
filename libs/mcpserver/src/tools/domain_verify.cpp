// domain_verify: runs a domain's three checks now and says what is left.
#include <fmt/core.h>

#include "apiclient/domains.h"
#include "domain_views.h"
#include "names/hosts.h"
#include "strs/strs.h"
#include "tool.h"

namespace mcpserver {

namespace {

// Asks the API to check one domain and turns the reply into a single diagnosis with the next
// steps. domainVerify copies the three check results and the domain into the output first, so they
// are present whatever the diagnosis. A chain of branches then runs from fully ready, through
// active but incomplete, down to ownership not proven, and the first match decides the text. The
// order carries meaning: later branches rely on earlier ones having failed.
struct domainVerifyIn {
  std::string domain;
  static auto jsonFields() {
    return std::make_tuple(jsonio::Fields<domainVerifyIn>::req("domain", &domainVerifyIn::domain,
                                                               "the claimed domain to verify, from domain_list"));
  }
};

struct domainVerifyOut : Outcome {
  domainItem domain;
  // All three are required keys, so the caller can compare found and expected values even for a
  // check that is not the one being reported.
  domainCheckOut ownership_check, pointing_check, certificate_check;
  bool active = false;
  // Left empty, and so omitted, unless an exact domain is ready. A wildcard has no single address
  // to give.
  std::string url;
  static auto jsonFields() {
    using F = jsonio::Fields<domainVerifyOut>;
    return std::tuple_cat(std::make_tuple(F::req("domain", &domainVerifyOut::domain),
                                          F::req("ownership_check", &domainVerifyOut::ownership_check),
                                          F::req("pointing_check", &domainVerifyOut::pointing_check),
                                          F::req("certificate_check", &domainVerifyOut::certificate_check),
                                          F::req("active", &domainVerifyOut::active),
                                          F::omit("url", &domainVerifyOut::url)),
                          outcomeFields<domainVerifyOut>());
  }
};

constexpr const char* kText =
    "Runs a custom domain's three checks now and activates it when they pass: the ownership check looks up the "
    "_halvane-challenge TXT record, the pointing check confirms the domain resolves to the chosen front, and the "
    "certificate check performs a real TLS handshake against the verified address. Safe to repeat; the Console also "
    "re-runs every check every 5 minutes. The very first certificate check can fail while issuance is still in "
    "flight: re-run after a minute before treating it as broken. For a wildcard each pass resolves a freshly "
    "generated hostname (pointing_check.probe), so a different probe on the next call is correct. A live wildcard "
    "survives two consecutive missed checks (state active_dns_grace), and its certificate check is skipped until the "
    "front serves names under it (active_cert_paused); both are serving. \"url\" is returned only for an exact "
    "claim.";

domainVerifyOut domainVerify(const call& cl, const domainVerifyIn& in) {
  std::string name = names::NormalizeDomainInput(in.domain);
  if (name.empty()) cl.fail("domain is required.", "call domain_list and pass an item's verify_args verbatim");
  // The reply is kept in v for the whole function, because d below is a reference into it and
  // would dangle if v were a temporary.
  auto v = cl.console([&] { return apiclient::DomainsAPI(cl.api()).VerifyDomain(cl.ctx, name); });
  const auto& d = v.Domain;
  domainVerifyOut out;
  out.domain = domainItemFrom(d);
  out.ownership_check = domainCheckFrom(v.Claim);
  out.pointing_check = domainCheckFrom(v.Pointing);
  out.certificate_check = domainCheckFrom(v.Cert);
  // Copied from the domain and not from v.Ready(): an exact name can be active while its
  // certificate is still missing, and then active is true but url stays empty.
  out.active = d.Active;
  // Used for wildcard wording, where advice is about names under the zone and not about the
  // pattern itself.
  std::string base = d.Base();
  const std::string again = "Then call domain_verify again; the check also re-runs automatically every 5 minutes.";
  // Takes the ready exact names, so the two later branches that test v.Ready() deal with wildcards
  // alone.
  if (v.Ready() && !d.IsWildcard) {
    out.url = "https://" + d.Domain;
    out.summary = fmt::format("{} is live at {} with a valid certificate.", d.Domain, out.url);
    out.next_steps = {"Fetch " + out.url + " to confirm."};
  } else if (v.Ready() && (v.Pointing.OK || d.ProbeFails < 1)) {
    // Ready wildcard whose pointing check passed, or which has no missed probes on record. With a
    // Target, each name one label down already has an app behind it; without one, a name serves
    // only after it is bound, so the promise is worded differently.
    if (!d.Target.empty()) {
      out.summary = fmt::format(
          "{} is live: every hostname exactly one label under {} now serves {} over HTTPS, including hostnames that "
          "do not exist yet.",
          d.Domain, base, d.Target);
    } else {
      out.summary = fmt::format(
          "{} is live: a hostname exactly one label under {} serves over HTTPS as soon as it is bound with "
          "domain_bind, including hostnames that do not exist yet.",
          d.Domain, base);
    }
    // Any label will do for the test, since the wildcard covers names that were not set up one by
    // one.
    out.next_steps = {"Pick any single label and fetch https://<label>." + base +
                          " to confirm; the first request for a new hostname takes a few extra seconds while its "
                          "certificate is issued.",
                      "Nothing has to be claimed or verified per hostname from here on."};
    // Zero means the certificate check has not yet run. This goes into warnings as a plain notice
    // and leaves the live summary as it is.
    if (d.CertCheckedAt == 0) {
      out.warnings = {
          "The served-certificate check has not run for this wildcard yet (state active_cert_paused). The domain is "
          "serving; this is not a fault and needs no user action."};
    }
  } else if (v.Ready()) {
    // Here the wildcard is still ready, but its pointing check failed and ProbeFails is at least
    // 1. With ProbeFails at 2 the text says "(2 of 3)", one more miss away from deactivation.
    out.summary = fmt::format("{} is still serving; its last DNS check missed ({} of 3).", d.Domain, d.ProbeFails);
    out.next_steps = {
        "Do not report this as an outage. Halvane re-checks every 5 minutes and the domain keeps serving through two "
        "misses.",
        "If the user just changed DNS, wait one cycle. If it reaches three misses the domain is deactivated and state "
        "becomes verifying."};
  } else if (d.Active && !d.IsWildcard && !d.Attached() && d.CertCheckedAt == 0) {
    // No certificate is issued for a name nothing is published on: that is
    // the next step, not a fault.
    out.summary = fmt::format(
        "{} is verified and waiting for a binding: nothing is published on it yet, so no certificate has been issued.",
        d.Domain);
    // This case has to come before the certificate failure below, which would also match an active
    // name and would report a fault where only a binding is lacking. It needs all of: an exact
    // name, nothing attached and no certificate check so far.
    out.next_steps = {fmt::format("Call domain_bind with host {} and the app target (from service_list) to publish it; "
                                  "its certificate is issued on the first HTTPS request after that.",
                                  strs::quote(d.Domain)),
                      "Then call domain_verify again to confirm it is live."};
  } else if (d.Active) {
    // Active but not ready, and not merely waiting for a binding, so the certificate is what is
    // left to blame.
    out.summary = fmt::format("{} resolves correctly but does NOT serve a valid certificate.", d.Domain);
    // The detail from the check just run is preferred, and the error stored on the domain is used
    // only when that is empty. If both are empty, the step says to wait a minute instead of
    // relaying a blank reason.
    std::string fix = v.Cert.Detail.empty() ? d.CertError : v.Cert.Detail;
    out.next_steps = {fix.empty() ? "The certificate check named no reason: the first check can fail while the "
                                    "certificate is still being issued, so wait a minute."
                                  : "Relay this to the user, it names the exact fix: " + fix,
                      again};
  } else if (v.Claim.OK) {
    // The domain is not active from here on. A passed claim narrows the problem to where the name
    // points, so the TXT record is not mentioned.
    out.summary = fmt::format("{} proves ownership but does not point at the right place yet.", d.Domain);
    out.next_steps = {
        "Compare pointing_check found vs expected: the user must make the domain resolve to the shown CNAME/A value, "
        "then call domain_verify again."};
    // Pushed after the general step, because a wildcard has one more way to go wrong: a record on
    // one hostname would not answer for the random name that gets probed.
    if (d.IsWildcard) {
      out.next_steps.push_back("The record must be on the literal \"*\" label of " + base +
                               ", not on a specific hostname; pointing_check.probe is the hostname Halvane actually "
                               "resolved, and it is a different random name on every check by design.");
    }
  } else {
    // The last resort, reached when the domain is inactive and its claim check failed. Pointing is
    // left out, since ownership has to be proven first.
    out.summary = fmt::format("{} is not verified: the ownership TXT record was not found.", d.Domain);
    out.next_steps = {
        "Have the user create the TXT record shown in dns_records (found vs expected is in ownership_check), wait for "
        "DNS propagation, and call domain_verify again."};
  }
  return out;
}

}  // namespace

const toolSpec& domainVerifyTool() {
  // Hinted as idempotent because checking again is expected, but not as read-only, since a passing
  // check can activate the domain.
  static const toolSpec t = bindTool<domainVerifyIn, domainVerifyOut>({.name = "domain_verify",
                                                                       .title = "Verify a custom domain's DNS",
                                                                       .hints = hint::idempotent,
                                                                       .scope = "services:manage",
                                                                       .text = kText},
                                                                      domainVerify);
  return t;
}

}  // namespace mcpserver
