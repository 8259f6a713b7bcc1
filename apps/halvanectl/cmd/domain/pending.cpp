// Commands of this family whose handlers have not landed in this build:
// they keep their place in the usage text and fail plainly.
#include "cli/command.h"

namespace cli {

// Registers the domain subcommands as placeholders: each entry carries its command words and its
// usage row, and each has notBuilt as its handler. Every function builds its Command once, in a
// local static, and returns a reference to that one object. The entries share no other state, so
// one can be changed without touching the rest.
const Command& cmdDomainAdd() {
  static const Command c =
      command<Options>({.words = {"domain", "add"},
                        .args = Args::Raw,
                        .rows = {{"domain add", {"claim a custom domain and print the DNS records to publish"}}}},
                       notBuilt);
  return c;
}

const Command& cmdDomainVerify() {
  // The row promises exit statuses to scripts, so a handler put in place of notBuilt has to return
  // 0, 1 and 2 in those senses, or the text must change with it.
  static const Command c = command<Options>(
      {.words = {"domain", "verify"},
       .args = Args::Raw,
       .rows = {{"domain verify", {"check a domain's DNS and certificate (exit 0 serving, 1 not yet, 2 never)"}}}},
      notBuilt);
  return c;
}

const Command& cmdDomainBind() {
  // The words are what the user types; the function's name plays no part in that.
  static const Command c = command<Options>({.words = {"domain", "bind"},
                                             .args = Args::Raw,
                                             .rows = {{"domain bind", {"route a hostname under a domain to an app"}}}},
                                            notBuilt);
  return c;
}

const Command& cmdDomainUnbind() {
  static const Command c = command<Options>(
      {.words = {"domain", "unbind"}, .args = Args::Raw, .rows = {{"domain unbind", {"remove a hostname's route"}}}},
      notBuilt);
  return c;
}

const Command& cmdDomainHosts() {
  // The alias is registered here as well, so "domain bindings" leads to the same entry as "domain
  // hosts".
  static const Command c =
      command<Options>({.words = {"domain", "hosts"},
                        .aliases = {"bindings"},
                        .args = Args::Raw,
                        .rows = {{"domain hosts", {"list the hostnames bound under a domain (alias: bindings)"}}}},
                       notBuilt);
  return c;
}

const Command& cmdDomainFront() {
  static const Command c =
      command<Options>({.words = {"domain", "front"},
                        .args = Args::Raw,
                        .rows = {{"domain front", {"choose how a domain is served: the global front or a node"}}}},
                       notBuilt);
  return c;
}

const Command& cmdDomainBotProtection() {
  // The hyphenated name is a single word, so the command is still two words long like its
  // neighbours.
  static const Command c =
      command<Options>({.words = {"domain", "bot-protection"},
                        .args = Args::Raw,
                        .rows = {{"domain bot-protection", {"switch a domain's bot protection on or off"}}}},
                       notBuilt);
  return c;
}

const Command& cmdDomainRecords() {
  // No help text is set on this entry, which leaves the row as its only description.
  static const Command c = command<Options>({.words = {"domain", "records"},
                                             .args = Args::Raw,
                                             .rows = {{"domain records", {"print the DNS records a domain needs"}}}},
                                            notBuilt);
  return c;
}

const Command& cmdDomainRm() {
  static const Command c = command<Options>(
      {.words = {"domain", "rm"}, .args = Args::Raw, .rows = {{"domain rm", {"remove a domain and its hostnames"}}}},
      notBuilt);
  return c;
}

const Command& cmdDomainList() {
  // Plain Options adds no flags of its own; a handler that needs some would bring its own struct
  // derived from Options, with a bind method.
  static const Command c = command<Options>({.words = {"domain", "list"},
                                             .args = Args::Raw,
                                             .rows = {{"domain list", {"list custom domains and their state"}}}},
                                            notBuilt);
  return c;
}

}  // namespace cli
