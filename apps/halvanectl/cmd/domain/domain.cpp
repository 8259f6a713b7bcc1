/*
 * Turns what was typed after a domain subcommand into one checked name, and the Console's answers
 * into text, advice and JSON. Words pass through refuseStrandedFlag, then domainArg or bindWords,
 * then checkDomainShape; commands that act on one hostname finish with bindHost. Mistakes found on
 * the way are raised as permanent errors through domainArgError. Refusals from the Console gain
 * advice chosen by their error code, with the original error kept inside. The functions share no
 * state, so what one step learns reaches the next only through its return value.
 */
#include "cmd/domain/domain.h"

#include <filesystem>
#include <ostream>

#include <fmt/core.h>

#include "apiclient/errors.h"
#include "cli/output.h"
#include "cli/table.h"
#include "names/hosts.h"
#include "strs/shell.h"
#include "strs/strs.h"

namespace cli {

// Does not return, and the checks below rely on it: bindWords, for one, reads nameWords[0] right
// after refusing an empty list.
void domainArgError(std::string message) { errs::raise(errs::permErr(errs::New(std::move(message)))); }

// Used for names inside suggested commands, where a bare * would be expanded once the line is
// pasted.
std::string shq(std::string_view word) { return strs::shellWord(word); }

// Keeps words with a dot, no slash and no leading dash: from -front, alice/gw1 and
// blog.example.com only the last remains. A filename such as a.example.com passes too, which is
// how an expanded wildcard shows up as several names.
std::vector<std::string> domainWords(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const std::string& w : words) {
    if (!strs::hasPrefix(w, "-") && w.find('.') != std::string::npos && w.find('/') == std::string::npos) {
      out.push_back(w);
    }
  }
  return out;
}

// Returns the one normalised domain, from the flag or from the words. Both sources are counted
// together, so -domain a.example.com followed by b.example.com makes two names and is refused,
// even though each was given once.
std::string domainArg(std::string_view sub, const std::vector<std::string>& words, const std::string& domainFlag) {
  // One word is taken as it is; among several, the ones that cannot be a
  // domain are what a shell or a stray flag left behind.
  std::vector<std::string> list = words.size() >= 2 ? domainWords(words) : words;
  if (!domainFlag.empty()) list.insert(list.begin(), domainFlag);
  if (list.size() > 1) {
    domainArgError(fmt::format(
        "{} names given ({}), but a domain must be given exactly once.\n"
        "  If you did not type two names, your shell expanded an unquoted wildcard into the matching filenames in "
        "this directory.\n"
        "  quote it:      halvanectl domain {} '*.lab.example.com'\n"
        "  or use a dot:  halvanectl domain {} .lab.example.com   (means the same, no quoting needed)",
        list.size(), strs::join(list, " "), sub, sub));
  }
  // A word that normalises to nothing (" ", ".") names no domain: sent,
  // it would claim "" or act on every binding of the account.
  std::string name = list.empty() ? std::string() : names::NormalizeDomainInput(list[0]);
  if (name.empty()) {
    domainArgError(fmt::format(
        "usage: halvanectl domain {} <domain>   (a wildcard must be quoted: '*.lab.example.com', or written as "
        ".lab.example.com)",
        sub));
  }
  return name;
}

// Expects a normalised name. A misplaced * is an error, while a name that matches a local file
// only brings a warning, because it may well be the domain that was meant.
void checkDomainShape(std::string_view sub, const std::string& name, std::ostream& errOut) {
  if (!names::WildcardShape(name).wellFormed) {
    domainArgError(fmt::format(
        "{} is not a claimable name: a wildcard is a single leading \"*.\" label, like '*.lab.example.com'.\n"
        "  it is a DNS wildcard covering exactly one label, not a regular expression;\n"
        "  if you did not type a \"*\" here, your shell partially expanded one: quote it",
        strs::quote(name)));
  }
  // A name that still has its "*." was not expanded by the shell, so there is nothing to warn
  // about.
  if (strs::hasPrefix(name, "*.") || name.empty()) return;
  // A shell that finds a file matching an unquoted wildcard passes the
  // file's name on instead, which looks just like an exact domain.
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling one counts as a file here. With ec
  // passed, a failed lookup does not throw; it counts as no file, and the command goes on.
  if (!std::filesystem::exists(std::filesystem::symlink_status(name, ec))) return;
  size_t dot = name.find('.');
  // Guesses the wildcard by replacing the first label: pr-1.lab.example.com leads to the
  // suggestion '*.lab.example.com'.
  std::string zone = dot == std::string::npos ? name : name.substr(dot + 1);
  writeOut(errOut, fmt::format("halvanectl: warning: {} is also a file in this directory.\n"
                               "  If you typed a wildcard, your shell replaced it with that filename.\n"
                               "  Quote it next time: halvanectl domain {} {}\n"
                               "  Continuing with the exact name {}.\n",
                               strs::quote(name), sub, shq("*." + zone), strs::quote(name)));
}

// Has three outcomes that callers must keep apart: no value when the flag is blank, an empty list
// for "all", and a filled list for named hosts.
std::optional<std::vector<std::string>> parseWebHostsFlag(std::string_view front, std::string_view raw) {
  std::string_view v = strs::trim(raw);
  if (v.empty()) return std::nullopt;
  // Comes after the blank test, so the other fronts are refused only when -hosts really has a
  // value.
  if (front != "global") domainArgError(fmt::format("-hosts only applies to -front global (you asked for -front {})", front));
  // Holds for the whole value only; in `all,alice/gw1` the word has no slash and is refused as a
  // host.
  if (v == "all") return std::vector<std::string>{};
  std::vector<std::string> hosts;
  for (const std::string& piece : strs::split(v, ",")) {
    std::string h(strs::trim(piece));
    // Lets a stray comma pass: "alice/gw1, ,alice/gw2," gives two hosts.
    if (h.empty()) continue;
    if (h.find('/') == std::string::npos) {
      domainArgError(fmt::format("-hosts entry {} is not a host: use username/daemon, as `halvanectl daemons` prints it",
                                 strs::quote(h)));
    }
    hosts.push_back(std::move(h));
  }
  // A value of just commas leaves nothing. Returned as it is, the empty list would mean all hosts,
  // so it has to be refused.
  if (hosts.empty()) domainArgError("-hosts names no host: pass username/daemon,username/daemon or \"all\"");
  return hosts;
}

// Sorts the words by their dots: one with a dot is a name, one without is a label. In
// `.lab.example.com api` the second word becomes the label. Words with a slash or a leading dash
// are left out of both lists.
BindWords bindWords(std::string_view sub, const std::vector<std::string>& words, const std::string& domainFlag,
                    const std::string& labelFlag) {
  std::vector<std::string> nameWords, labelWords;
  for (const std::string& w : words) {
    if (strs::hasPrefix(w, "-") || w.find('/') != std::string::npos) continue;
    (w.find('.') != std::string::npos ? nameWords : labelWords).push_back(w);
  }
  // Added before the count, so a name given by flag and another given as a word are caught as two.
  if (!domainFlag.empty()) nameWords.insert(nameWords.begin(), domainFlag);
  if (nameWords.size() > 1) {
    domainArgError(fmt::format(
        "{} names given ({}), but a domain must be given exactly once.\n"
        "  If you did not type two names, your shell expanded an unquoted wildcard into the matching filenames in "
        "this directory.\n"
        "  quote it:      halvanectl domain {} '*.lab.example.com' -label api ...\n"
        "  or use a dot:  halvanectl domain {} .lab.example.com api ...   (means the same, no quoting needed)",
        nameWords.size(), strs::join(nameWords, " "), sub, sub));
  }
  // The empty test must stand first, since it protects the read of nameWords[0].
  if (nameWords.empty() || names::NormalizeDomainInput(nameWords[0]).empty()) {
    domainArgError(fmt::format("usage: halvanectl domain {} <host>\n"
                               "       halvanectl domain {} '*.zone' -label <name>\n"
                               "  (a wildcard must be quoted, or written as .lab.example.com)",
                               sub, sub));
  }
  if (labelWords.size() > 1) {
    domainArgError(fmt::format("{} labels given ({}), but a label must be given exactly once", labelWords.size(),
                               strs::join(labelWords, " ")));
  }
  // Refused even if both say the same, so the line below has only one source to choose from.
  if (labelWords.size() == 1 && !labelFlag.empty()) {
    domainArgError(fmt::format("the label is given twice (-label {} and {}): say it once", labelFlag, labelWords[0]));
  }
  BindWords out;
  out.name = names::NormalizeDomainInput(nameWords[0]);
  // Trimmed and lowercased here, so `-label " API "` and `-label api` reach the same hostname.
  out.label = strs::toLower(strs::trim(labelWords.empty() ? labelFlag : labelWords[0]));
  // A plain word with a dot has already gone to the names, so a dotted label can only come from
  // -label.
  if (!out.label.empty() && out.label.find_first_of(".*/ ") != std::string::npos) {
    domainArgError(fmt::format("{} is a hostname, not a label: a label is a single name (api, web, pr-1234).\n"
                               "  give the full hostname instead: halvanectl domain {} {}{}",
                               strs::quote(out.label), sub, shq(hostFromMislabel(out.label, out.name)), subTail(sub)));
  }
  return out;
}

// Guesses the hostname meant by a label with dots. Under *.lab.example.com, api.lab.example.com is
// already complete and comes back unchanged, while a.b becomes a.b.lab.example.com. The "." in the
// suffix test keeps mylab.example.com from passing as part of lab.example.com.
std::string hostFromMislabel(std::string_view label, std::string_view name) {
  std::string base = names::DomainBase(name);
  if (label == base || strs::hasSuffix(label, "." + base)) return std::string(label);
  return std::string(label) + "." + base;
}

// Returns the first such word without its value: -node=alice/gw1 gives "-node". A lone dash is not
// taken for a flag.
std::string strandedFlag(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (strs::hasPrefix(w, "-") && w.size() > 1) return w.substr(0, w.find('='));
  }
  return {};
}

// Commands call this before they sort their words, because the later filters drop a word with a
// leading dash without saying so.
void refuseStrandedFlag(std::string_view sub, const std::vector<std::string>& words, std::string_view form) {
  std::string stranded = strandedFlag(words);
  if (stranded.empty()) return;
  domainArgError(fmt::format(
      "{} was ignored: it came after the name while another flag came before it; flag parsing stops at the first "
      "name, so everything after it was read as plain words.\n"
      "  put the name first, then every flag: halvanectl domain {} {}",
      stranded, sub, form));
}

// Completes the suggested commands: of the subcommands that share these messages, only bind takes
// a target.
std::string subTail(std::string_view sub) { return sub == "bind" ? " -target user/daemon/app" : ""; }

// Joins name and label into the hostname to act on. Without a label an exact name is used as it is
// and a wildcard is refused; with one, the label goes in front of the name's base.
std::string bindHost(std::string_view sub, const std::string& name, const std::string& label) {
  std::string host = name;
  if (strs::hasPrefix(name, "*.") || !label.empty()) {
    std::string base = names::DomainBase(name);
    if (label.empty()) {
      domainArgError(fmt::format("{} is a wildcard: it hosts one service per label and has no hostname of its own.\n"
                                 "  name the label:          halvanectl domain {} {} -label api{}\n"
                                 "  or give a full hostname: halvanectl domain {} {}{}",
                                 name, sub, shq(name), subTail(sub), sub, shq("api." + base), subTail(sub)));
    }
    host = label + "." + base;
  }
  // Checks the joined result, so a label that makes a bad hostname is caught here as well.
  if (!names::ValidHostCandidate(host)) domainArgError(fmt::format("{} is not a hostname this can bind", strs::quote(host)));
  return host;
}

std::string domainKind(const apiclient::Domain& d) { return d.IsWildcard ? "wildcard" : "exact"; }

// An empty list means no restriction, matching what parseWebHostsFlag returns for "all".
std::string globalServedBy(const apiclient::Domain& d) {
  if (d.WebHosts.empty()) return "all your web-enabled gateway hosts";
  return fmt::format("{} of your web-enabled gateway hosts: {}", d.WebHosts.size(), strs::join(d.WebHosts, ", "));
}

// A state without a case of its own reads as "pending DNS", so a new state needs a line here to be
// told apart.
std::string domainStateText(const apiclient::Domain& d) {
  std::string s = d.State();
  // Only an exact domain can be marked unchecked; a wildcard is shown as plainly active even with
  // CertCheckedAt at 0.
  if (s == "active") return !d.IsWildcard && d.CertCheckedAt == 0 ? "active (cert unchecked)" : "active";
  if (s == "active_cert_paused") return "active (cert paused)";
  if (s == "active_dns_grace") return "active (watching DNS)";
  if (s == "cert_invalid") return "cert invalid";
  if (s == "verifying") return "verifying";
  return "pending DNS";
}

// Gives one reason, and the first that fits wins. An active domain with nothing bound says so even
// if it also has a last probe to show.
std::string domainDetail(const apiclient::Domain& d) {
  std::string s = d.State();
  if (s == "cert_invalid" && !d.CertError.empty()) return d.CertError;
  if (s == "active_dns_grace") {
    // With ProbeFails at 1 this reads "missed check 1 of 3, still serving". The 3 is fixed text,
    // not taken from the answer.
    std::string t = fmt::format("missed check {} of 3, still serving", d.ProbeFails);
    if (!d.ProbeHost.empty()) t += "; last probe " + d.ProbeHost;
    return t;
  }
  if (!d.Active && !d.LastError.empty()) return d.LastError;
  if (d.Active && !d.Attached()) return "no hostname bound yet";
  if (!d.Target.empty()) return "legacy catch-all -> " + d.Target;
  if (!d.ProbeHost.empty()) return "last probe " + d.ProbeHost;
  return "-";
}

// Each row must have four cells, in the order of the tab-separated headings.
void printDomainRecords(std::ostream& out, const apiclient::Domain& d) {
  Table tab(out, "TYPE\tNAME\tVALUE\tNOTE");
  for (const auto& r : d.Records) tab.row({r.Type, r.Name, r.Value, orDash(r.Note)});
  tab.flush();
}

// Two passes, so that an exact domain wins over a wildcard wherever it stands in the list. The
// result is null when nothing covers the host; otherwise it points into the caller's vector and is
// valid only while that stays alive and unchanged.
const apiclient::Domain* coveringDomain(const std::vector<apiclient::Domain>& domains, std::string_view host) {
  for (const auto& d : domains) {
    if (d.Domain == host) return &d;
  }
  const apiclient::Domain* found = nullptr;
  for (const auto& d : domains) {
    if (names::WildcardCovers(d.Domain, host)) found = &d;
  }
  return found;
}

namespace {

// The error with advice appended; the refusal stays in the chain, so its
// exit status and matching are unchanged.
errs::Error advise(const errs::Error& err, const std::string& advice) {
  return errs::Error::wrap(err.message() + advice, err);
}

// Turns blog.example.com into *.example.com. A name without a parent zone comes back unchanged,
// and domainHint compares the two to notice that.
std::string parentPattern(const std::string& name) {
  auto zone = names::ParentZone(name);
  return zone ? "*." + *zone : name;
}

// Empty for an error that did not come as an API answer. It then matches none of the codes tested
// below, so the error is handed on without advice.
std::string apiCode(const errs::Error& err) {
  const auto* a = errs::as<apiclient::APIError>(err);
  return a ? a->Code : std::string();
}

// The zone of the account's wildcard that a hostname lies under, however
// deep (the longest when several do); empty when none does or the domains
// cannot be read.
std::string wildcardZoneAbove(const std::string& host,
                              const std::function<std::vector<apiclient::Domain>()>& domains) {
  std::vector<apiclient::Domain> all;
  // A failure to read the list is dropped on purpose: it must not replace the refusal that the
  // user needs to see.
  if (errs::capture([&] { all = domains(); })) return {};
  std::string zone;
  for (const auto& d : all) {
    if (!d.IsWildcard) continue;
    std::string base = d.Base();
    // With zones example.com and lab.example.com, the host a.b.lab.example.com lies under both,
    // and the longer one is kept whatever the order of the list.
    if ((host == base || strs::hasSuffix(host, "." + base)) && base.size() > zone.size()) zone = base;
  }
  return zone;
}

}  // namespace

// Picks advice by the Console's error code and returns an unknown code's error unchanged. The
// domains function is called in one branch at most, so the other refusals cost no extra request.
errs::Error domainHint(const errs::Error& err, const std::string& host, const std::string& name,
                       const std::function<std::vector<apiclient::Domain>()>& domains) {
  std::string code = apiCode(err);
  std::string base = names::DomainBase(name);
  if (code == "forbidden") {
    return advise(err, "\n  a hostname can only be pointed at YOUR OWN app (a shared app does not count): halvanectl apps");
  }
  // Speaks of the host and not the name, because the host already includes the label and is what
  // the Console looked up.
  if (code == "not_found") {
    return advise(err, fmt::format("\n  no domain of yours covers {}.\n"
                                   "  add the exact name:  halvanectl domain add {}\n"
                                   "  or the whole zone:   halvanectl domain add {}\n"
                                   "  see what you own:    halvanectl domain list",
                                   host, shq(host), shq(parentPattern(host))));
  }
  if (code == "host_taken") {
    return advise(err, "\n  pick a different hostname, or remove your own row that holds it: halvanectl domain hosts");
  }
  if (code == "domain_unverified") {
    std::string extra;
    std::string pattern = parentPattern(name);
    // An exact name may also be proven through the wildcard above it: for api.lab.example.com the
    // extra line offers '*.lab.example.com'. It is left out when the name is a wildcard already or
    // has no parent.
    if (!strs::hasPrefix(name, "*.") && pattern != name) {
      extra = fmt::format("\n  or the wildcard above it:  halvanectl domain verify {}", shq(pattern));
    }
    return advise(err, fmt::format("\n  prove you own it first: halvanectl domain verify {}{}\n"
                                   "  (the console also re-checks every 5 minutes, so this same command works once DNS "
                                   "lands)",
                                   shq(name), extra));
  }
  if (code == "cert_budget_exhausted") {
    return advise(err, "\n  this is a rolling window, not a wall: wait and re-run.\n"
                       "  hostnames that already hold a certificate keep working (docs/custom-domains.md)");
  }
  if (code == "host_not_under_domain") {
    // The example names the wildcard's zone, which a full hostname typed
    // deeper than one label is not: the account's wildcards tell it.
    std::string zone = strs::hasPrefix(name, "*.") ? base : wildcardZoneAbove(host, domains);
    // Falls back to a literal <zone> when no wildcard of the account lies above the host, so the
    // rule can still be shown.
    std::string example = zone.empty() ? "api.<zone> is covered, a.b.<zone> is not"
                                        : fmt::format("api.{0} is covered, a.b.{0} is not", zone);
    return advise(err, fmt::format("\n  a wildcard covers exactly ONE label: {}.\n"
                                   "  see what you own: halvanectl domain list",
                                   example));
  }
  return err;
}

// Only "not found" gets advice; other errors pass through as they came. The bot-protection command
// uses it too.
errs::Error unbindHint(const errs::Error& err, const std::string& host) {
  if (apiCode(err) != "not_found") return err;
  return advise(err, fmt::format("\n  nothing is bound to {}.\n  see what is: halvanectl domain hosts", host));
}

// Offers the narrow way first and -force last, since that removes the domain together with its
// bindings.
errs::Error rmInUseHint(const errs::Error& err, const std::string& domain) {
  if (apiCode(err) != "domain_in_use") return err;
  return advise(err, fmt::format("\n  stop one hostname:                   halvanectl domain unbind <host>\n"
                                 "  see them all:                        halvanectl domain hosts -domain {}\n"
                                 "  or delete the domain AND every one:  halvanectl domain rm {} -force",
                                 shq(domain), shq(domain)));
}

// The single place that shapes a binding for JSON, so bind, bot-protection and the hosts list of a
// domain have the same fields.
bindingJSON bindingJSONOf(const apiclient::DomainBinding& b) {
  bindingJSON j;
  j.host = b.Host;
  j.target = b.Target;
  j.domain = b.Domain;
  j.front = b.Front;
  j.serving = b.Serving;
  j.url = b.URL;
  j.created_at = b.CreatedAt;
  j.updated_at = b.UpdatedAt;
  j.bot_protection = b.BotProtection;
  return j;
}

namespace {

// Fills an existing struct by reference, so the plain and the verify output get their common
// fields from the same code.
void fillDomainJSON(domainJSON& j, const apiclient::Domain& d) {
  std::string state = d.State();
  bool grace = state == "active_dns_grace";
  j.domain = d.Domain;
  j.wildcard = d.IsWildcard;
  j.base = d.Base();
  j.state = state;
  j.serving = d.Serving();
  // The domain's own target comes first. Without one, a single binding supplies it; with none or
  // with several there is no one answer, and the field stays empty.
  j.target = d.Target.empty() && d.Bindings.size() == 1 ? d.Bindings[0].Target : d.Target;
  j.front = d.Front;
  j.node_daemon = d.NodeDaemon;
  j.web_hosts = d.WebHosts;
  j.probe_host = d.ProbeHost;
  j.probe_misses = d.ProbeFails;
  // In the grace window the last error is an observation, not a fault.
  (grace ? j.note : j.last_error) = d.LastError;
  j.cert_error = d.CertError;
  j.verified_at = d.VerifiedAt;
  // Set only when there is an address to open: a wildcard has no hostname of its own, and an
  // inactive or unattached domain gets none.
  if (d.Active && !d.IsWildcard && d.Attached()) j.url = "https://" + d.Domain;
  // Equals the length of hosts, which is filled from the same bindings on the next line.
  j.bound = static_cast<int64_t>(d.Bindings.size());
  for (const auto& b : d.Bindings) j.hosts.push_back(bindingJSONOf(b));
}

// Filled by position, so the order here must follow the fields of checkJSON; swapping two strings
// would still compile.
checkJSON checkJSONOf(const apiclient::DomainCheck& c) { return {c.OK, c.Detail, c.Probe, c.Found, c.Expected}; }

}  // namespace

domainJSON domainJSONOf(const apiclient::Domain& d) {
  domainJSON j;
  fillDomainJSON(j, d);
  return j;
}

// The domain part is filled as in domainJSONOf, then readiness and the three checks are added.
verifyJSON verifyJSONOf(const apiclient::DomainVerify& v) {
  verifyJSON j;
  fillDomainJSON(j, v.Domain);
  j.ready = v.Ready();
  // Also set by position: Cert, Claim, Pointing has to remain the order of the fields in checks.
  j.checks = {checkJSONOf(v.Cert), checkJSONOf(v.Claim), checkJSONOf(v.Pointing)};
  return j;
}

}  // namespace cli
