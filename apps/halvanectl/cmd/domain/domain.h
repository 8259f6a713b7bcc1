// What the domain commands share: how they read a domain or a hostname
// from the words a user typed (and what they say when a shell mangled a
// wildcard), the JSON forms they write, the records table, and the advice
// they add to the Console's refusals.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/domains.h"
#include "errs/error.h"
#include "jsonio/record.h"

// The closing lines of most domain usage texts: how to write a wildcard so
// that no shell expands it, then the flag listing.
#define DOMAIN_QUOTING_AND_FLAGS                                                    \
  "Quote a wildcard ('*.lab.example.com'), or write it as .lab.example.com, which\n" \
  "means the same and needs no quoting in any shell.\n"                             \
  "\n"                                                                              \
  "flags:\n"

namespace cli {

// Fails the command with exit status 2: a bad argument retrying cannot fix.
[[noreturn]] void domainArgError(std::string message);

// The word as a shell reads it back: as it is when it is a plain word,
// else single-quoted (a wildcard, or anything else a shell would act on).
std::string shq(std::string_view word);
// The words that look like a domain: no leading "-", a ".", no "/".
std::vector<std::string> domainWords(const std::vector<std::string>& words);
// The one domain a command acts on, from its positional words and -domain.
std::string domainArg(std::string_view sub, const std::vector<std::string>& words, const std::string& domainFlag);
// Refuses an unclaimable name; warns when the name is also a file here,
// since that is what an unquoted wildcard expands to.
void checkDomainShape(std::string_view sub, const std::string& name, std::ostream& errOut);
// -hosts for front: absent, "all" (present and empty) or a list of hosts.
std::optional<std::vector<std::string>> parseWebHostsFlag(std::string_view front, std::string_view raw);

// The hostname commands: the name and the label (possibly empty).
struct BindWords {
  std::string name, label;
};
BindWords bindWords(std::string_view sub, const std::vector<std::string>& words, const std::string& domainFlag,
                    const std::string& labelFlag);
std::string hostFromMislabel(std::string_view label, std::string_view name);
// The first positional word that is really a flag the parser never saw.
std::string strandedFlag(const std::vector<std::string>& words);
// Fails (exit 2) naming a stranded flag, with form (the name and flags of
// sub in the order that works) as the correction: a flag typed after the
// name while another came before it would otherwise be dropped silently.
void refuseStrandedFlag(std::string_view sub, const std::vector<std::string>& words, std::string_view form);
std::string bindHost(std::string_view sub, const std::string& name, const std::string& label);
std::string subTail(std::string_view sub);

// Texts and tables.
std::string domainKind(const apiclient::Domain& d);
std::string globalServedBy(const apiclient::Domain& d);
std::string domainStateText(const apiclient::Domain& d);
std::string domainDetail(const apiclient::Domain& d);
void printDomainRecords(std::ostream& out, const apiclient::Domain& d);
// The domain a hostname sits under: an exact claim on it, else the last
// wildcard that covers it; null when none.
const apiclient::Domain* coveringDomain(const std::vector<apiclient::Domain>& domains, std::string_view host);

// Advice added to the Console's refusals; the refusal stays in the chain.
// domains reads the account's domains, for the hints that name the zone a
// hostname is under; it is asked only when one is needed, and a failure
// only makes the hint less specific.
errs::Error domainHint(const errs::Error& err, const std::string& host, const std::string& name,
                       const std::function<std::vector<apiclient::Domain>()>& domains);
errs::Error unbindHint(const errs::Error& err, const std::string& host);
errs::Error rmInUseHint(const errs::Error& err, const std::string& domain);

// The -json forms.
struct bindingJSON {
  std::string host, target, domain, front;
  bool serving = false;
  std::string url;
  int64_t created_at = 0, updated_at = 0;
  bool bot_protection = false;
  static auto jsonFields() {
    using F = jsonio::Fields<bindingJSON>;
    return std::make_tuple(F::req("host", &bindingJSON::host), F::req("target", &bindingJSON::target),
                           F::req("domain", &bindingJSON::domain), F::omit("front", &bindingJSON::front),
                           F::req("serving", &bindingJSON::serving), F::omit("url", &bindingJSON::url),
                           F::omit("created_at", &bindingJSON::created_at),
                           F::omit("updated_at", &bindingJSON::updated_at),
                           F::req("bot_protection", &bindingJSON::bot_protection));
  }
};

struct domainJSON {
  std::string domain;
  bool wildcard = false;
  std::string base, state;
  bool serving = false;
  std::string target, front, node_daemon;
  std::vector<std::string> web_hosts;
  std::string probe_host;
  int64_t probe_misses = 0;
  std::string last_error, note, cert_error;
  int64_t verified_at = 0;
  std::string url;
  int64_t bound = 0;
  std::vector<bindingJSON> hosts;
  // The keys of the form, for it and for the records that extend it.
  template <class T>
  static auto fieldsOf() {
    using F = jsonio::Fields<T>;
    using S = std::string T::*;
    using I = int64_t T::*;
    using B = bool T::*;
    return std::make_tuple(
        F::req("domain", S(&T::domain)), F::req("wildcard", B(&T::wildcard)), F::req("base", S(&T::base)),
        F::req("state", S(&T::state)), F::req("serving", B(&T::serving)), F::req("target", S(&T::target)),
        F::req("front", S(&T::front)), F::omit("node_daemon", S(&T::node_daemon)),
        F::omit("web_hosts", static_cast<std::vector<std::string> T::*>(&T::web_hosts)),
        F::omit("probe_host", S(&T::probe_host)), F::omit("probe_misses", I(&T::probe_misses)),
        F::omit("last_error", S(&T::last_error)), F::omit("note", S(&T::note)),
        F::omit("cert_error", S(&T::cert_error)), F::omit("verified_at", I(&T::verified_at)),
        F::omit("url", S(&T::url)), F::req("bound", I(&T::bound)),
        F::omit("hosts", static_cast<std::vector<bindingJSON> T::*>(&T::hosts)));
  }
  static auto jsonFields() { return fieldsOf<domainJSON>(); }
};

struct checkJSON {
  bool ok = false;
  std::string detail, probe;
  std::vector<std::string> found, expected;
  static auto jsonFields() {
    using F = jsonio::Fields<checkJSON>;
    return std::make_tuple(F::req("ok", &checkJSON::ok), F::omit("detail", &checkJSON::detail),
                           F::omit("probe", &checkJSON::probe), F::omit("found", &checkJSON::found),
                           F::omit("expected", &checkJSON::expected));
  }
};

struct checksJSON {
  checkJSON certificate, ownership, pointing;
  static auto jsonFields() {
    using F = jsonio::Fields<checksJSON>;
    return std::make_tuple(F::req("certificate", &checksJSON::certificate), F::req("ownership", &checksJSON::ownership),
                           F::req("pointing", &checksJSON::pointing));
  }
};

struct verifyJSON : domainJSON {
  bool ready = false;
  checksJSON checks;
  static auto jsonFields() {
    using F = jsonio::Fields<verifyJSON>;
    return std::tuple_cat(domainJSON::fieldsOf<verifyJSON>(),
                          std::make_tuple(F::req("ready", &verifyJSON::ready), F::req("checks", &verifyJSON::checks)));
  }
};

bindingJSON bindingJSONOf(const apiclient::DomainBinding& b);
domainJSON domainJSONOf(const apiclient::Domain& d);
verifyJSON verifyJSONOf(const apiclient::DomainVerify& v);

}  // namespace cli
