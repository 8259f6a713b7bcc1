// domain bind: points one hostname under a verified domain at one app;
// binding it again moves it. Exit 0 bound, 1 not yet, 2 never.
#include <fmt/core.h>

#include "apiclient/domains.h"
#include "cli/answer.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cmd/domain/domain.h"
#include "names/names.h"

namespace cli {

namespace {

// The label may come from -label or as a plain word, and the domain likewise; bindWords brings the
// two forms together and refuses both at once.
struct Opts : Options {
  std::string domain, label, target;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&domain, "domain", "", "the domain or hostname; the positional form is preferred");
    fs.stringVar(&label, "label", "", "under a wildcard domain: the single label to bind (api, web, pr-1234)");
    fs.stringVar(&target, "target", "", "the HTTP app to serve, as username/daemon/app");
  }
};

// Checks the target and the hostname locally first, then makes one call that creates or moves the
// binding. Mistakes in the words are raised as permanent errors, which a script should not retry.
void run(Env& env, Opts& o) {
  refuseStrandedFlag("bind", o.args, "<host> -label <name> -target user/daemon/app");
  if (o.target.empty()) domainArgError("-target is required (username/daemon/app, see halvanectl apps)");
  // Called only for the error it raises on a malformed target; the parsed parts are not used, and
  // the target is sent as typed.
  if (errs::Error bad = errs::capture([&] { names::ParseTarget(o.target); })) {
    domainArgError(fmt::format("{}\n  a target is username/daemon/app; list yours with: halvanectl apps", bad.message()));
  }
  // These three steps depend on their order: split the words, check the name, then join name and
  // label. '*.lab.example.com' with -label api becomes api.lab.example.com, the one hostname that
  // is sent.
  BindWords w = bindWords("bind", o.args, o.domain, o.label);
  checkDomainShape("bind", w.name, env.err);
  std::string host = bindHost("bind", w.name, w.label);
  apiclient::DomainBinding b;
  errs::Error err = errs::capture([&] { b = apiclient::DomainsAPI(env.api()).BindDomain(env.ctx, host, o.target); });
  if (err) {
    // The domain list is passed as a function, so the second request is made only for the one
    // refusal whose advice needs it. Both host and w.name go along, since some advice is about the
    // hostname and some about the domain.
    errs::raise(domainHint(err, host, w.name, [&] { return apiclient::DomainsAPI(env.api()).Domains(env.ctx); }));
  }
  requireAnswer({{"binding.host", !b.Host.empty()}, {"binding.target", !b.Target.empty()}});
  // Replaces the text output entirely, so a reader of the JSON finds nothing else on standard
  // output.
  if (o.json) return writeJSONValue(env.out, bindingJSONOf(b));
  std::string text = fmt::format("bound: {} -> {}\n", b.Host, b.Target);
  // A binding that is not live yet still counts as success: the command ends normally and prints
  // the next step.
  if (b.Serving && !b.URL.empty()) {
    text += fmt::format("live:  {}\n", b.URL);
  } else {
    // Names the domain and not the hostname: after binding api under *.lab.example.com, it is the
    // wildcard that has to be verified.
    text += fmt::format("not serving yet: the domain is not active. Run: halvanectl domain verify {}\n", shq(w.name));
  }
  writeOut(env.out, text);
}

// The macro at the end must expand to string literals, because the compiler joins adjacent
// literals into this one text.
constexpr const char* kHelp =
    "usage: {0} domain bind <host> -target user/daemon/app\n"
    "       {0} domain bind '*.zone' -label <name> -target user/daemon/app\n"
    "\n"
    "Points one hostname at one of your HTTP apps. The domain must already be added\n"
    "and verified: Halvane proves you own a name before it serves anything on it.\n"
    "\n"
    "One hostname serves exactly one service; binding it again moves it to the new\n"
    "app. A wildcard zone hosts one service per label. Unbinding stops the hostname;\n"
    "the domain stays yours.\n"
    "\n"
    "examples:\n"
    "  {0} domain bind blog.example.com -target alice/vm1/web\n"
    "  {0} domain bind '*.lab.example.com' -label api -target alice/vm1/api\n"
    "  {0} domain bind api.lab.example.com -target alice/vm1/api    (the same)\n"
    "  {0} domain bind .lab.example.com api -target alice/vm1/api   (the same)\n"
    "\n"
    "exit status, for scripts:\n"
    "  0  bound\n"
    "  1  not yet: the domain is not verified yet, or the certificate window for new\n"
    "     hostnames is full: sleep and retry\n"
    "  2  retrying cannot help: no such domain, the hostname belongs to another\n"
    "     account, the app is not yours\n"
    "\n"
    DOMAIN_QUOTING_AND_FLAGS;

}  // namespace

// "1" stands for the first plain word. "domains" and "apps" are kinds listed in kCompleters and
// have to match its spelling.
const Command& cmdDomainBind() {
  static const Command c = command<Opts>({.words = {"domain", "bind"},
                                          .args = Args::Leading,
                                          .style = flags::Style::Tolerant,
                                          .json = "print the machine-readable binding instead of the two lines",
                                          .permanent = true,
                                          .help = kHelp,
                                          .rows = {{"domain bind", {"route a hostname under a domain to an app"}}},
                                          .complete = {{"1", "domains"}, {"-domain", "domains"}, {"-target", "apps"}}},
                                         run);
  return c;
}

}  // namespace cli
