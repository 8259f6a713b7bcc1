// domain records: prints again the DNS records a claim needs.
#include <fmt/core.h>

#include "apiclient/domains.h"
#include "cli/command.h"
#include "cmd/domain/domain.h"
#include "strs/strs.h"

namespace cli {

namespace {

// Looks up one claimed domain by exact name in the account's list and prints the DNS records it
// needs. run settles the name from the positional word or -domain and checks its shape before the
// Console is asked, then walks the list until an entry matches. The command object at the end ties
// these options to run.
struct Opts : Options {
  std::string domain;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&domain, "domain", "", "the claimed domain; the positional form is preferred");
  }
};

void run(Env& env, Opts& o) {
  refuseStrandedFlag("records", o.args, "<domain>");
  std::string name = domainArg("records", o.args, o.domain);
  checkDomainShape("records", name, env.err);
  for (const auto& d : apiclient::DomainsAPI(env.api()).Domains(env.ctx)) {
    if (d.Domain == name) return printDomainRecords(env.out, d);
  }
  // Reached when no listed name equals the argument, an empty list included. A hostname that is
  // merely covered by a listed wildcard does not match either.
  domainArgError(fmt::format("no such domain {} (see halvanectl domain list)", strs::quote(name)));
}

}  // namespace

const Command& cmdDomainRecords() {
  static const Command c = command<Opts>({.words = {"domain", "records"},
                                          .args = Args::Leading,
                                          .style = flags::Style::Tolerant,
                                          .permanent = true,
                                          .rows = {{"domain records", {"print the DNS records a domain needs"}}},
                                          .complete = {{"1", "domains"}, {"-domain", "domains"}}},
                                         run);
  return c;
}

}  // namespace cli
