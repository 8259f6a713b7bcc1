// The views the domain tools share: a claimed domain as the agent sees it,
// with its bindings, records and ready-made arguments for the next tool,
// and the checks and argument rules several of them use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/domains.h"
#include "mcpserver/outcome.h"

namespace mcpserver {

// A declaration is enough here, because the functions below take the call by reference. The
// definition is needed only where its members are used.
struct call;

// One DNS record of a claim. domainItemFrom fills it by position as type, name, value, note; all
// four are strings, so reordering the members would still compile and put values under the wrong
// keys.
struct domainRecord {
  std::string type, name, value, note;
  // Ties each JSON key to a member by pointer, so the keys do not depend on the order of
  // declaration. A new member stays out of the output until it is listed here.
  static auto jsonFields() {
    using F = jsonio::Fields<domainRecord>;
    return std::make_tuple(F::req("type", &domainRecord::type), F::req("name", &domainRecord::name),
                           F::req("value", &domainRecord::value), F::omit("note", &domainRecord::note));
  }
};

// One published hostname with the arguments that take it down again. It is also filled by
// position, and host, target and url share a type, so keep their order in step with
// domainItemFrom.
struct domainBindingItem {
  std::string host, target, url;
  bool serving = false;
  // Built from the same host as the entry, so the agent can unbind this hostname without putting
  // arguments together itself.
  domainUnbindArgs unbind_args;
  static auto jsonFields() {
    using F = jsonio::Fields<domainBindingItem>;
    return std::make_tuple(
        F::req("host", &domainBindingItem::host),
        F::req("target", &domainBindingItem::target, "the app this hostname reaches, 'username/daemon/app'"),
        F::omit("url", &domainBindingItem::url),
        F::req("serving", &domainBindingItem::serving, "whether the routing table really answers for this hostname right now"),
        F::req("unbind_args", &domainBindingItem::unbind_args, "pass verbatim to domain_unbind"));
  }
};

// A claim as the agent sees it. It is filled member by member, so unlike the smaller structs here
// its members can be reordered freely; text that does not apply to the claim's kind or state is
// left empty.
struct domainItem {
  // target can be empty: a claim with no target of its own and several bindings has its apps
  // listed in bindings instead.
  std::string domain, target, front, node_daemon;
  std::vector<std::string> web_hosts;
  bool wildcard = false;
  // covers is set for wildcards only. For base example.com it says that app.example.com is served,
  // but a.b.example.com and example.com itself are not.
  std::string base, covers, state;
  bool serving = false;
  // last_error and note split one Console error by state: during the DNS grace window it goes to
  // note and last_error stays empty. Filling both would make a passing condition look like a
  // fault.
  std::string last_error, note, cert_error, probe_host;
  int64_t probe_misses = 0;
  // hosts and bindings come from the same loop, so entry i of each describes the same hostname,
  // once as a line to read and once with its arguments.
  std::vector<std::string> hosts;
  std::vector<domainBindingItem> bindings;
  // An https address, set only when an exact domain is both active and attached; empty in every
  // other case.
  std::string verified;
  std::vector<domainRecord> dns_records;
  domainVerifyArgs verify_args;
  domainRemoveArgs remove_args;
  std::string bind_hint;
  static auto jsonFields() {
    using F = jsonio::Fields<domainItem>;
    return std::make_tuple(
        F::req("domain", &domainItem::domain), F::req("target", &domainItem::target),
        F::req("front", &domainItem::front), F::omit("node_daemon", &domainItem::node_daemon),
        F::omit("web_hosts", &domainItem::web_hosts,
                "front global only: the web-capable hosts allowed to serve this zone; absent means every web-capable "
                "host of the account"),
        F::req("wildcard", &domainItem::wildcard),
        F::req("base", &domainItem::base, "the zone: a wildcard serves every hostname exactly one label under it"),
        F::omit("covers", &domainItem::covers, "plain-English statement of what this claim serves"),
        F::req("state", &domainItem::state), F::req("serving", &domainItem::serving),
        F::omit("last_error", &domainItem::last_error,
                "a real fault; empty while a wildcard is merely in its DNS grace window"),
        F::omit("note", &domainItem::note, "a transient, non-fault observation: do not report it as an outage"),
        F::omit("cert_error", &domainItem::cert_error, "why the served certificate is not valid, with the fix"),
        F::omit("probe_host", &domainItem::probe_host,
                "wildcards only: the last hostname the pointing check actually resolved"),
        F::omit("probe_misses", &domainItem::probe_misses,
                "wildcards only: consecutive missed pointing checks; the domain keeps serving through two"),
        F::omit("hosts", &domainItem::hosts, "hostnames published under this domain, as 'host -> target'"),
        F::omit("bindings", &domainItem::bindings,
                "one entry per published hostname, each carrying its own unbind_args"),
        F::omit("verified", &domainItem::verified),
        F::req("dns_records", &domainItem::dns_records),
        F::req("verify_args", &domainItem::verify_args, "pass verbatim to domain_verify"),
        F::req("remove_args", &domainItem::remove_args, "pass verbatim to domain_remove"),
        F::omit("bind_hint", &domainItem::bind_hint, "how to publish a hostname on this domain with domain_bind"));
  }
};

// The result of one domain check. domainCheckFrom fills it by position, and found and expected
// have the same type, so swapping them would compile and reverse what the agent is told.
struct domainCheckOut {
  bool ok = false;
  std::vector<std::string> found, expected;
  std::string detail, probe;
  static auto jsonFields() {
    using F = jsonio::Fields<domainCheckOut>;
    return std::make_tuple(F::req("ok", &domainCheckOut::ok), F::omit("found", &domainCheckOut::found),
                           F::omit("expected", &domainCheckOut::expected), F::omit("detail", &domainCheckOut::detail),
                           F::omit("probe", &domainCheckOut::probe,
                                   "the hostname this check actually resolved; for a wildcard's pointing check it is "
                                   "a new random name every pass"));
  }
};

// Works from the record alone and makes no request, so the view is as fresh as the record passed
// in.
domainItem domainItemFrom(const apiclient::Domain& d);
domainCheckOut domainCheckFrom(const apiclient::DomainCheck& c);

// The web_hosts argument for front: absent stays absent; a present list
// (even empty) only goes with front global. Argument errors are the tool's.
std::optional<std::vector<std::string>> webHostsArg(const call& cl, std::string_view front,
                                                    const std::optional<std::vector<std::string>>& in);

// "global, served by 2 of the user's web servers: a, b", or the front word.
std::string frontPhrase(const apiclient::Domain& d);

// The verified-ownership wildcard of the account that already covers name,
// if any. Throws the lookup's failure.
std::optional<std::string> coveringWildcard(const call& cl, const std::string& name);

}  // namespace mcpserver
