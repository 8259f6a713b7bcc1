// domain front: moves a claim to another front (edge, node or global), or
// changes which web hosts serve a global one.
#include <fmt/core.h>

#include "apiclient/domains.h"
#include "cli/answer.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cmd/domain/domain.h"
#include "strs/strs.h"

namespace cli {

namespace {

// Checks one domain name plus the -front, -node and -hosts flags, sends them to the Console as a
// single change, and reports the zone that comes back. Opts holds the flag values; run tests them
// in order, stops at the first bad one, and makes the call only once the local checks have passed.
// printDomainFront words its report from the returned Domain, not from the flags, so it shows what
// the Console answered. With -json that same Domain is written as JSON and the report is skipped.
struct Opts : Options {
  std::string domain, front, node, hosts;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&domain, "domain", "", "the domain to move; the positional form is preferred");
    fs.stringVar(&front, "front", "",
                 "where TLS terminates: edge (shared Halvane edge) | node (your own entrypoint daemon) | global (your "
                 "web-enabled gateway hosts)");
    fs.stringVar(&node, "node", "", "front=node only: your entrypoint daemon (username/daemon)");
    fs.stringVar(&hosts, "hosts", "",
                 "front=global only: the web-enabled gateway hosts allowed to serve this zone, comma-separated "
                 "(username/daemon), or \"all\"; omitted keeps the current list");
  }
};

// The front report. Only a zone the Console no longer serves gets the
// outage warning: one still live (a repeat of its current front, or a
// change of the global host list) stopped nothing.
void printDomainFront(std::ostream& out, const apiclient::Domain& d) {
  std::string text;
  // The wording follows the returned front: Domain "blog.example.com" with Front "node" and
  // NodeDaemon "alice/gw1" prints "front: blog.example.com is now served by your own node
  // alice/gw1".
  if (d.Front == "node" && !d.NodeDaemon.empty()) {
    text = fmt::format("front: {} is now served by your own node {}\n", d.Domain, d.NodeDaemon);
  } else if (d.Front == "global") {
    text = fmt::format("front: {} is now served by {}\n", d.Domain, globalServedBy(d));
  } else {
    text = fmt::format("front: {} is now served by the shared Halvane edge\n", d.Domain);
  }
  text += "  ownership stays proven: the challenge TXT record is unchanged.\n";
  // Has to come before the plain Active test below, which a live global zone would match too; only
  // this branch speaks of removed hosts and their A records. Returning here also skips the outage
  // warning and the verify step.
  if (d.Active && d.Front == "global") {
    text +=
        "  the zone stays live: the hosts listed above keep serving it.\n"
        "  hosts you removed stop serving this zone now; remove their A records.\n"
        "\nthe DNS records for this zone are now:\n";
    // The text collected so far must go out before the records, because printDomainRecords writes
    // straight to the stream.
    writeOut(out, text);
    return printDomainRecords(out, d);
  }
  if (d.Active) {
    writeOut(out, text + "  the zone stays live: it is still served, so nothing stopped.\n"
                         "\nthe DNS records for this zone are now:\n");
    return printDomainRecords(out, d);
  }
  // Only a zone that is not Active gets this far, so the warning and the closing verify command
  // never appear for a live one.
  text +=
      "  WARNING: every hostname under this zone stops serving until DNS catches up.\n"
      "           the new front issues its own certificate on the first request, and the\n"
      "           old one may keep answering from its cache until the record propagates.\n"
      "\npublish these DNS records:\n";
  writeOut(out, text);
  printDomainRecords(out, d);
  // shq makes the command fit to paste: *.lab.example.com comes out in single quotes, while a
  // plain name stays bare.
  writeOut(out, fmt::format("\nthen run: halvanectl domain verify {}\n", shq(d.Domain)));
}

void run(Env& env, Opts& o) {
  // Runs before the other checks so that a misplaced flag is named as such. With "-json
  // blog.example.com -front edge" the -front value would be left among the words, and the check
  // below would wrongly say that no front was given.
  refuseStrandedFlag("front", o.args, "<domain> -front edge|node|global -node user/daemon -hosts user/a,user/b|all -json");
  std::string name = domainArg("front", o.args, o.domain);
  // The warning goes to the error stream, which keeps -json output parseable.
  checkDomainShape("front", name, env.err);
  // There is no default front, since a move can stop the zone from serving. The suggestions repeat
  // the user's own name, quoted for a shell.
  if (o.front.empty()) {
    std::string q = shq(name);
    domainArgError("say which front should serve it:\n  halvanectl domain front " + q + " -front edge\n" +
                   "  halvanectl domain front " + q + " -front node -node user/daemon\n" +
                   "  halvanectl domain front " + q + " -front global");
  }
  // The match is exact, so "Edge" is refused. The three names also appear in the usage text, the
  // flag help, the completion list and printDomainFront; a new front has to be added in each.
  if (o.front != "edge" && o.front != "node" && o.front != "global") {
    domainArgError(fmt::format("unknown front {}: use edge, node or global", strs::quote(o.front)));
  }
  // The hosts listing names hosts; which of them run the entrypoint role
  // the Console checks when it answers.
  if (o.front == "node" && o.node.empty()) {
    domainArgError("front=node needs the entrypoint host: -node user/daemon\n"
                   "  `halvanectl daemons` lists your hosts by name; pick one that runs the entrypoint role");
  }
  // The optional keeps two cases apart that an empty list alone could not: no value leaves the
  // zone's current list as it is, while a present but empty one, from "all", clears it.
  auto hosts = parseWebHostsFlag(o.front, o.hosts);
  apiclient::Domain d =
      apiclient::DomainsAPI(env.api()).SetDomainFrontSpec(env.ctx, name, {o.front, o.node, std::move(hosts)});
  // Both output forms rely on these two fields; an empty Front, for one, would fall through to the
  // shared edge wording in the report.
  requireAnswer({{"domain", !d.Domain.empty()}, {"front", !d.Front.empty()}});
  if (o.json) return writeJSONValue(env.out, domainJSONOf(d));
  printDomainFront(env.out, d);
}

// The closing macro is a string literal, so the compiler joins it to this text. It ends with the
// "flags:" heading and therefore has to stay last.
constexpr const char* kHelp =
    "usage: {0} domain front <domain> -front edge|node|global [-node user/daemon] [-hosts user/a,user/b|all]\n"
    "\n"
    "Moves a domain to another front, the place where TLS terminates:\n"
    "  edge    the shared Halvane edge issues the certificate; point a CNAME (or A\n"
    "          records for an apex) at it\n"
    "  node    your own entrypoint host terminates TLS and issues the certificate,\n"
    "          so the platform never sees plaintext; point an A record at it\n"
    "  global  every web-enabled gateway host of yours serves the zone and shares\n"
    "          one certificate; point one A record at each (since v0.12.0)\n"
    "\n"
    "Ownership is not proven again, but pointing and the certificate start over:\n"
    "every hostname under the zone stops serving until the new record resolves.\n"
    "The records to publish are printed.\n"
    "\n"
    "On the global front, -hosts (since v0.12.1) picks the hosts that serve the\n"
    "zone. Changing only that list is not a DNS outage: the remaining hosts keep\n"
    "serving. Without -hosts the zone's current list stays; \"all\" clears it.\n"
    "\n"
    "examples:\n"
    "  {0} domain front blog.example.com -front edge\n"
    "  {0} domain front blog.example.com -front node -node alice/gw1\n"
    "  {0} domain front '*.lab.example.com' -front global -hosts alice/gw1,alice/gw2\n"
    "  {0} domain front .lab.example.com -front global -hosts all\n"
    "\n"
    DOMAIN_QUOTING_AND_FLAGS;

}  // namespace

// The static is built on the first call and shared by later ones, so the returned reference stays
// valid for callers that keep it.
const Command& cmdDomainFront() {
  static const Command c = command<Opts>(
      {.words = {"domain", "front"},
       .args = Args::Leading,
       .style = flags::Style::Tolerant,
       .json = "print the machine-readable domain instead of the report",
       .permanent = true,
       .help = kHelp,
       .rows = {{"domain front", {"choose how a domain is served: the shared edge, the global front or a node"}}},
       .complete = {{"1", "domains"}, {"-domain", "domains"}, {"-front", "edge|node|global"}, {"-node", "hosts"}}},
      run);
  return c;
}

}  // namespace cli
