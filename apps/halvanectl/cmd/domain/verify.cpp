// domain verify: runs the checks now and answers with an exit status a
// script can poll on: 0 serving, 1 not yet, 2 never.
#include <fmt/core.h>

#include "apiclient/domains.h"
#include "apiclient/errors.h"
#include "cli/answer.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cmd/domain/domain.h"
#include "names/hosts.h"

namespace cli {

namespace {

// Asks the Console to check one domain now, prints the outcome as a three-line report or as JSON,
// and ends with an error unless the domain is ready. run first handles a failed request, where a
// covering wildcard may explain the failure, and then derives a verdict from the answer. The
// verdict is computed before the output and raised after it, so a caller gets both the details and
// the failing exit status.
struct Opts : Options {
  std::string domain;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&domain, "domain", "", "the claimed domain to verify; the positional form is preferred");
  }
};

// A hostname the Console does not know may sit under a wildcard the
// account holds: then the pattern is what there is to verify.
errs::Error coveringWildcardHint(const Env& env, const std::string& name, const errs::Error& err) {
  // Only these two kinds of error can mean that the name itself is not claimed. Others, such as an
  // unreachable Console, go back unchanged and cost no second request.
  if (!errs::is(err, apiclient::ErrInvalid) && !errs::is(err, apiclient::ErrNotFound)) return err;
  // A name that is already a pattern gains nothing from advice to verify the pattern.
  if (name.find('*') != std::string::npos) return err;
  std::vector<apiclient::Domain> domains;
  // If the lookup for the hint fails too, the first error is the one worth showing.
  if (errs::capture([&] { domains = apiclient::DomainsAPI(env.api()).Domains(env.ctx); })) return err;
  for (const auto& d : domains) {
    // The first covering entry in list order supplies the hint. For api.lab.example.com that could
    // be *.lab.example.com, which is then quoted for the shell in the suggested command.
    if (!names::WildcardCovers(d.Domain, name)) continue;
    return errs::Error::wrap(
        err.message() +
            fmt::format("\n  {} is not claimed on its own, but your wildcard {} already covers it.\n"
                        "  verify the pattern instead: halvanectl domain verify {}\n"
                        "  (a wildcard is verified once; every hostname under it is then live, with nothing to claim "
                        "per hostname)",
                        name, d.Domain, shq(d.Domain)),
        err);
  }
  return err;
}

std::string probeSuffix(const apiclient::DomainCheck& c) { return c.Probe.empty() ? "" : "  [tested " + c.Probe + "]"; }

std::string checkText(const apiclient::DomainCheck& c) {
  // A passing check drops its Detail, while a failing one shows it in brackets. A failure with
  // Detail "no TXT record" and Probe "x.example.com" gives "waiting (no TXT record)  [tested
  // x.example.com]".
  std::string t = c.OK ? "ok" : "waiting";
  if (!c.OK && !c.Detail.empty()) t += " (" + c.Detail + ")";
  return t + probeSuffix(c);
}

std::string certText(const apiclient::DomainVerify& v) {
  const auto& d = v.Domain;
  // The order of these tests decides the wording. The two cases where no certificate check has run
  // yet come before the Detail test, so such a domain is never called INVALID.
  if (v.Cert.OK) return "ok";
  if (d.Active && d.IsWildcard && d.CertCheckedAt == 0) {
    return "paused (not checked yet; it starts once the front serves names under this wildcard, and nothing is "
           "wrong with your DNS)";
  }
  // An active wildcard with CertCheckedAt at 0 has already returned above, so this branch is for
  // single hostnames that have nothing attached.
  if (d.Active && !d.Attached() && d.CertCheckedAt == 0) {
    return "waiting (nothing is bound to this hostname yet, so no certificate is issued)";
  }
  if (!v.Cert.Detail.empty()) return "INVALID (" + v.Cert.Detail + ")";
  // This pass gave neither an ok nor a reason, so the answer falls back on the stored result of an
  // earlier check. CertCheckedAt must be nonzero for that result to exist.
  if (d.Active && d.IsWildcard && d.CertOK && d.CertCheckedAt != 0) return "ok at the last check (not re-checked this pass)";
  return "not checked (DNS checks must pass first)";
}

std::string report(const apiclient::DomainVerify& v) {
  const auto& d = v.Domain;
  std::string pointing = checkText(v.Pointing);
  // An active wildcard that fails the pointing check goes on serving for a while, so plain
  // "waiting" would wrongly suggest an outage. Single hostnames keep the text from checkText.
  if (d.Active && d.IsWildcard && !v.Pointing.OK) {
    // A Console that has not counted this pass's miss yet has no count of
    // 3 to show.
    std::string missed = d.ProbeFails > 0 ? fmt::format("missed check {} of 3", d.ProbeFails) : "this check missed";
    // This replaces the checkText result, Detail included, so the tested name has to be added
    // again. With ProbeFails at 2 the line starts "still serving (missed check 2 of 3;".
    pointing = fmt::format("still serving ({}; Halvane keeps serving while DNS catches up)", missed) +
               probeSuffix(v.Pointing);
  }
  // Labels are padded to ten characters so that the three results line up in one column.
  return fmt::format("{:<10} {}\n{:<10} {}\n{:<10} {}\n", "ownership", checkText(v.Claim), "pointing", pointing, "cert",
                     certText(v));
}

// The verdict: nothing when the domain serves, else why not yet.
errs::Error domainVerifyVerdict(const apiclient::DomainVerify& v) {
  const auto& d = v.Domain;
  // An empty Error counts as false, and run relies on that to tell success from "not yet".
  if (v.Ready()) return {};
  // Tested before the plain Active case below, which would otherwise also catch domains that have
  // something attached and tell their owner to bind an app.
  if (d.Active && d.Attached()) {
    return errs::Newf("{} resolves correctly but does not serve a valid certificate yet; see the cert line above and re-run",
                      d.Domain);
  }
  if (d.Active) {
    return errs::Newf("{} is verified, but nothing is published on it yet.\n"
                      "  point a hostname at an app: halvanectl domain bind {} -target user/daemon/app",
                      d.Domain, shq(d.Domain));
  }
  return errs::Newf("{} is not live yet; fix the records above and re-run", d.Domain);
}

std::string successLines(const apiclient::Domain& d) {
  // A single hostname has one address to show. The rest of the function is about wildcards, where
  // the useful facts are the base name and what is bound beneath it.
  if (!d.IsWildcard) return fmt::format("{0} is live: https://{0}\n", d.Domain);
  std::string base = d.Base();
  std::string text = fmt::format(
      "{} is verified: you can point any hostname one label under {} at one of your apps,\n"
      "  including names you have not created yet.\n",
      d.Domain, base);
  for (const auto& b : d.Bindings) text += fmt::format("  {} -> {}\n", b.Host, b.Target);
  // A Target on the wildcard itself serves the names that have no binding, so it is listed after
  // the individual bindings.
  if (!d.Target.empty()) {
    text += fmt::format("  legacy catch-all: every other hostname under {} still serves {}\n", base, d.Target);
  }
  if (!d.Attached()) {
    text += fmt::format("  nothing is bound yet: halvanectl domain bind {} -label <name> -target user/daemon/app\n",
                        shq(d.Domain));
  }
  return text;
}

void run(Env& env, Opts& o) {
  refuseStrandedFlag("verify", o.args, "<domain> -json");
  std::string name = domainArg("verify", o.args, o.domain);
  checkDomainShape("verify", name, env.err);
  apiclient::DomainVerify v;
  errs::Error err = errs::capture([&] { v = apiclient::DomainsAPI(env.api()).VerifyDomain(env.ctx, name); });
  if (err) errs::raise(coveringWildcardHint(env, name, err));
  // Checked before the verdict and the success lines are built, since both print this name.
  requireAnswer({{"domain.domain", !v.Domain.Domain.empty()}});
  errs::Error verdict = domainVerifyVerdict(v);
  if (o.json) {
    writeJSONValue(env.out, verifyJSONOf(v));
  } else {
    // The whole report first, so the reason is above the final error line.
    writeOut(env.out, report(v));
    // On a verdict the success lines are left out, and the error raised below is the closing
    // message instead.
    if (!verdict) writeOut(env.out, successLines(v.Domain));
  }
  // Applies to -json as well: the object has been written in full by now, and the exit status
  // still reports that the domain is not ready.
  if (verdict) errs::raise(verdict);
}

constexpr const char* kHelp =
    "usage: {0} domain verify <domain> [-json]\n"
    "\n"
    "Runs the ownership (TXT), pointing and served-certificate checks now and\n"
    "activates the domain when they pass. It is safe to repeat; the Console also\n"
    "re-runs the checks every 5 minutes, so a domain heals on its own once DNS\n"
    "propagates.\n"
    "\n"
    "Quote a wildcard ('*.lab.example.com'), or write it as .lab.example.com, which\n"
    "means the same and needs no quoting in any shell.\n"
    "\n"
    "exit status, for scripts:\n"
    "  0  serving now; a live wildcard also while it rides out a missed DNS check\n"
    "     (it keeps serving through two) and before its certificate check has run\n"
    "  1  not yet: records missing or still propagating, no valid certificate yet,\n"
    "     nothing published on it yet, or the Console could not be reached\n"
    "  2  never: retrying cannot help (no such domain, an unclaimable name, quota\n"
    "     exhausted, a token without the scope, a bad argument)\n"
    "\n"
    "  until {0} domain verify '*.lab.example.com'; do sleep 10; done\n"
    "\n"
    "flags:\n";

}  // namespace

const Command& cmdDomainVerify() {
  static const Command c = command<Opts>(
      {.words = {"domain", "verify"},
       .args = Args::Leading,
       .style = flags::Style::Tolerant,
       .json = "print one machine-readable object instead of the table",
       .permanent = true,
       .help = kHelp,
       .rows = {{"domain verify", {"check a domain's DNS and certificate (exit 0 serving, 1 not yet, 2 never)"}}},
       .complete = {{"1", "domains"}, {"-domain", "domains"}}},
      run);
  return c;
}

}  // namespace cli
