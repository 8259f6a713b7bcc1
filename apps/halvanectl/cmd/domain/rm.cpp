// domain rm: removes a claim at once; with -force its hostnames go too.
#include <fmt/core.h>

#include "apiclient/domains.h"
#include "apiclient/lookup.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cmd/domain/domain.h"

namespace cli {

namespace {

// Removes one domain claim and reports what went with it. run settles the name from the positional
// word or -domain, collects the bound hostnames when -force is given, sends the removal, and
// prints a line for the domain followed by one per collected hostname. The bindings have to be
// read before the removal, because the closing lines are built from them.
struct Opts : Options {
  std::string domain;
  bool force = false;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&domain, "domain", "", "the domain to remove; the positional form is preferred");
    fs.boolVar(&force, "force", false, "also remove every hostname bound to it (they stop serving immediately)");
  }
};

void run(Env& env, Opts& o) {
  refuseStrandedFlag("rm", o.args, "<domain> -force");
  std::string name = domainArg("rm", o.args, o.domain);
  checkDomainShape("rm", name, env.err);
  apiclient::DomainsAPI api(env.api());
  // Fetched first, to say afterwards what stopped serving; without them
  // the removal still goes ahead. Only the rows of this very domain count.
  std::vector<apiclient::DomainBinding> gone;
  if (o.force) {
    (void)errs::capture([&] {
      // If the listing fails, the assignment never happens and gone stays empty, so the output
      // shrinks to the single removed line.
      gone = apiclient::keepExact(api.DomainBindings(env.ctx, name, ""), &apiclient::DomainBinding::Domain, name);
    });
  }
  std::vector<apiclient::RemoveOpt> opts;
  if (o.force) opts.push_back(apiclient::WithForce());
  errs::Error err = errs::capture([&] { api.RemoveDomain(env.ctx, name, opts); });
  // Raising here skips the output below, so a refused removal never prints hostnames as stopped,
  // even though gone may already be filled.
  if (err) errs::raise(rmInUseHint(err, name));
  std::string text = fmt::format("removed: {}\n", name);
  // A binding of blog.example.com to user/daemon/app adds "  stopped serving: blog.example.com ->
  // user/daemon/app". Without -force gone is empty and the loop adds nothing.
  for (const auto& b : gone) text += fmt::format("  stopped serving: {} -> {}\n", b.Host, b.Target);
  writeOut(env.out, text);
}

constexpr const char* kHelp =
    "usage: {0} domain rm <domain> [-force]\n"
    "\n"
    "Removes a domain at once. A domain that still has hostnames bound to it is\n"
    "refused (exit 2), and the refusal names them: unbind them one at a time, or\n"
    "pass -force to remove the domain and every hostname on it. The Console spells\n"
    "the same choice \"Delete domain and its hostnames\".\n"
    "\n"
    "examples:\n"
    "  {0} domain rm blog.example.com\n"
    "  {0} domain rm '*.lab.example.com' -force\n"
    "\n"
    DOMAIN_QUOTING_AND_FLAGS;

}  // namespace

const Command& cmdDomainRm() {
  static const Command c =
      command<Opts>({.words = {"domain", "rm"},
                     .args = Args::Leading,
                     .style = flags::Style::Tolerant,
                     .permanent = true,
                     .help = kHelp,
                     .rows = {{"domain rm", {"remove a domain (with -force, its hostnames too)"}}},
                     .complete = {{"1", "domains"}, {"-domain", "domains"}}},
                    run);
  return c;
}

}  // namespace cli
