// domain add: records a claim on a name the user owns and prints the DNS
// records that prove and point it.
#include <fmt/core.h>


#include "apiclient/domains.h"
#include "cli/answer.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cmd/domain/domain.h"

namespace cli {

namespace {

// bind ties each field to its flag. Words without a flag are not stored here but arrive in args,
// which run combines with these fields.
struct Opts : Options {
  std::string domain, target, front, node, hosts;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&domain, "domain", "", "the domain you own; the positional form is preferred");
    // Still declared so that run can see it was given and answer with the commands that replace
    // it.
    fs.stringVar(&target, "target", "", "REMOVED in v0.7.0: point a hostname at an app with 'domain bind'");
    fs.stringVar(&front, "front", "edge",
                 "where TLS terminates: edge (shared Halvane edge) | node (your own entrypoint daemon) | global (your "
                 "web-enabled gateway hosts)");
    fs.stringVar(&node, "node", "", "front=node only: your entrypoint daemon (username/daemon)");
    fs.stringVar(&hosts, "hosts", "",
                 "front=global only: the web-enabled gateway hosts allowed to serve this zone, comma-separated "
                 "(username/daemon); default all of them");
  }
};

// Since v0.7.0 owning a name and publishing on it are separate steps.
std::string targetRemovedMsg(const std::string& domain, const std::string& target) {
  // With a start position of 0, rfind tests only the beginning of the string, so this is a prefix
  // check. A wildcard needs its own text because its bind step takes a -label.
  if (domain.rfind("*.", 0) == 0) {
    return fmt::format(
        "-target is no longer accepted: a domain is owned on its own, and a wildcard hosts one service PER LABEL.\n"
        "  run these instead:\n"
        "    halvanectl domain add    {0}\n"
        "    halvanectl domain verify {0}\n"
        "    halvanectl domain bind   {0} -label <name> -target {1}   # e.g. -label api\n"
        "  (changed in v0.7.0; each label can serve a different app)",
        shq(domain), shq(target));
  }
  // Both names go through shq because these lines are meant to be copied into a shell.
  return fmt::format(
      "-target is no longer accepted: a domain is owned on its own, and a hostname is pointed at an app separately.\n"
      "  run these instead:\n"
      "    halvanectl domain add    {0}\n"
      "    halvanectl domain verify {0}\n"
      "    halvanectl domain bind   {0} -target {1}\n"
      "  (changed in v0.7.0)",
      shq(domain), shq(target));
}

// Writes in three parts, as the record table goes straight to the stream: the text gathered so far
// has to be written before the table, and the next steps after it.
void printDomainAdded(std::ostream& out, const apiclient::Domain& d) {
  std::string text = fmt::format("added: {} (front: {})\n", d.Domain, d.Front);
  if (d.Front == "global") text += fmt::format("served by {}\n", globalServedBy(d));
  // For *.lab.example.com the text is filled with the base, so it reads "covered:
  // <anything>.lab.example.com".
  if (d.IsWildcard) {
    std::string base = d.Base();
    text += fmt::format(
        "wildcard: every hostname exactly ONE label under {0}, including names that do not exist yet\n"
        "          covered: <anything>.{0}      not covered: a.b.{0}, and {0} itself\n"
        "          this is a DNS wildcard, not a regular expression; it costs one domain slot\n"
        "          it hosts one service per label: bind the labels you want, below\n",
        base);
  }
  if (!d.Attached()) text += "nothing is published on it yet.\n";
  text += "\ncreate these DNS records:\n";
  writeOut(out, text);
  printDomainRecords(out, d);
  text = fmt::format("\nthen run: halvanectl domain verify {}\n", shq(d.Domain));
  // A wildcard has no hostname of its own, so its bind command must name a label; an exact domain
  // is bound as it stands.
  if (d.IsWildcard) {
    text += fmt::format("     and: halvanectl domain bind {} -label <name> -target user/daemon/app\n", shq(d.Domain));
  } else {
    text += fmt::format("     and: halvanectl domain bind {} -target user/daemon/app\n", shq(d.Domain));
  }
  writeOut(out, text);
}

// Checks what was typed before it asks the Console for anything, so a mistake in the words or in
// -hosts claims no domain.
void run(Env& env, Opts& o) {
  // Has to come before domainArg, which drops words with a leading dash when there are several. In
  // `add -front node shop.example.com -node alice/gw1`, parsing stops at the name and -node would
  // be lost in silence.
  refuseStrandedFlag("add", o.args, "<domain> -front edge|node|global -node user/daemon -hosts user/a,user/b");
  std::string domain = domainArg("add", o.args, o.domain);
  // Given the error stream because a name that matches a local file only earns a warning, and the
  // claim goes on.
  checkDomainShape("add", domain, env.err);
  // Refused only now, so the commands in the message carry the checked and normalised domain.
  if (!o.target.empty()) domainArgError(targetRemovedMsg(domain, o.target));
  // Empty means -hosts was not given, while an empty list means "all" was asked for. The two are
  // passed on as they are, not merged.
  auto hosts = parseWebHostsFlag(o.front, o.hosts);
  // The front goes as given: the Console knows which fronts exist.
  apiclient::Domain d =
      apiclient::DomainsAPI(env.api()).ClaimDomainSpec(env.ctx, domain, "", {o.front, o.node, std::move(hosts)});
  // Looks at the two fields that the first printed line shows, before anything is reported as
  // added.
  requireAnswer({{"domain", !d.Domain.empty()}, {"front", !d.Front.empty()}});
  printDomainAdded(env.out, d);
}

constexpr const char* kHelp =
    "usage: {0} domain add <domain> [-front edge|node|global] [-node user/daemon] [-hosts user/a,user/b]\n"
    "\n"
    "Records a domain you own and prints the DNS records to create at your DNS\n"
    "provider. Running it again for the same domain re-prints them.\n"
    "\n"
    "Adding a domain names no service (since v0.7.0): once its ownership is proven\n"
    "with '{0} domain verify', point a hostname at an app with\n"
    "'{0} domain bind'.\n"
    "\n"
    "Two kinds of domain:\n"
    "  blog.example.com     one exact hostname; it binds to one service\n"
    "  *.lab.example.com    a wildcard; it hosts one service per label. It covers\n"
    "                       pr-1234.lab.example.com, but neither a.b.lab.example.com\n"
    "                       nor lab.example.com itself. It is a DNS wildcard, not a\n"
    "                       regular expression, and it costs one domain slot.\n"
    "\n"
    "QUOTE THE WILDCARD. An unquoted * is expanded by your shell: one shell refuses\n"
    "to run the command, another passes it through until this directory happens to\n"
    "contain a matching file. The leading-dot form .lab.example.com means exactly\n"
    "the same and needs no quoting in any shell.\n"
    "\n"
    "With -front global, -hosts names the web-enabled gateway hosts that serve the\n"
    "zone (since v0.12.1); without it, all of them do.\n"
    "\n"
    "examples:\n"
    "  {0} domain add blog.example.com\n"
    "  {0} domain add '*.lab.example.com'\n"
    "  {0} domain add .lab.example.com -front global -hosts alice/gw1,alice/gw2\n"
    "  {0} domain add shop.example.com -front node -node alice/gw1\n"
    "\n"
    "flags:\n";

}  // namespace

// In .complete, "edge|node|global" is a fixed choice of words, while "hosts" is a kind from the
// kCompleters table and must keep the same spelling there.
const Command& cmdDomainAdd() {
  static const Command c =
      command<Opts>({.words = {"domain", "add"},
                     .args = Args::Leading,
                     .style = flags::Style::Tolerant,
                     .permanent = true,
                     .help = kHelp,
                     .rows = {{"domain add", {"claim a custom domain and print the DNS records to publish"}}},
                     .complete = {{"-front", "edge|node|global"}, {"-node", "hosts"}}},
                    run);
  return c;
}

}  // namespace cli
