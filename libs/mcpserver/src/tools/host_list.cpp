// host_list: every host of the account with its state and what it could
// publish.
#include <fmt/core.h>

#include <algorithm>

#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "strs/strs.h"
#include "paging.h"
#include "tool.h"
#include "views.h"

namespace mcpserver {

namespace {

using apiclient::Daemon;

// Lists an account's hosts, one page at a time, as rows that say what each host runs, publishes
// and could still publish. hostList first loads the set of existing exports, then streams the
// topology: each host passes the filters, is counted, is offered to the page by name and only then
// turned into a hostView and encoded. Rows that are too large have their two long lists cut and
// are encoded again. The summary and next steps are chosen from the totals gathered during the
// same pass, so the topology is read once per call.
struct webSiteView {
  // hostViewOf fills this struct by position in the order host, state, error, not_after, issuer,
  // recipients. A member added in the middle shifts the values after it, so change both places
  // together.
  std::string host, state, error;
  int64_t not_after = 0;
  bool issuer = false;
  std::vector<std::string> recipients;
  static auto jsonFields() {
    using F = jsonio::Fields<webSiteView>;
    return std::make_tuple(
        F::req("host", &webSiteView::host),
        F::req("state", &webSiteView::state,
               "active (serving with a certificate), pending (waiting for one), issuing (this host is ordering it), or "
               "error"),
        F::omit("error", &webSiteView::error),
        F::omit("not_after", &webSiteView::not_after, "unix seconds the served certificate expires"),
        F::omit("issuer", &webSiteView::issuer,
                "true when this host is the one obtaining the certificate for this hostname"),
        F::omit(
            "recipients", &webSiteView::recipients,
            "hosts this one shared the certificate key with; every entry should be one of the user's own web hosts"));
  }
};

// A host's row holds all its app names and export candidates unless it
// would pass kHostRowBytes of JSON; then it lists the first kHostApps and
// kHostCandidates of them, says how many it has, and service_list pages
// through the rest. So an ordinary host is listed as it always was, and a
// page always holds several hosts.
constexpr size_t kHostRowBytes = 16 * 1024;
// These limits count entries, not bytes, and matter only for a row already over kHostRowBytes. A
// host with 150 apps whose row stays under 16384 bytes is listed whole.
constexpr size_t kHostApps = 100, kHostCandidates = 20;
// A page of hosts stays under the default budget with a few candidates on
// every host.
constexpr int64_t kHostPage = 50;

// One host as a JSON row. The order of jsonFields is independent of the order of the members, but
// each key has to point at its own member. apps_total and export_candidates_total stay 0 unless
// hostList shortened the matching list, and callers read their presence as the sign that a list is
// incomplete.
struct hostView {
  std::string daemon;
  bool online = false;
  std::string version, os, arch;
  int64_t last_seen = 0;
  std::string last_seen_human;
  std::vector<std::string> apps;
  int64_t apps_total = 0;
  std::vector<candidateView> export_candidates;
  int64_t export_candidates_total = 0;
  bool gateway_capable = false, web_capable = false;
  std::string web_error;
  bool web_off = false, reverse_proxy_enabled = false;
  std::vector<webSiteView> web_sites;
  std::vector<std::string> pending_exports;
  static auto jsonFields() {
    using F = jsonio::Fields<hostView>;
    return std::make_tuple(
        F::req("daemon", &hostView::daemon, "fully qualified host name; use this exact value in other tools"),
        F::req("online", &hostView::online, "true when the host is connected to the Console right now"),
        F::omit("version", &hostView::version,
                "halvaned version the host reports; empty means the host is too old to say"),
        F::omit("os", &hostView::os), F::omit("arch", &hostView::arch),
        F::req("last_seen", &hostView::last_seen, "unix seconds of the last contact; 0 means it has never connected"),
        F::req("last_seen_human", &hostView::last_seen_human, "the same instant relative to now, for example '3m ago'"),
        F::req("apps", &hostView::apps, "app names this host already publishes"),
        F::omit("apps_total", &hostView::apps_total,
                "present only when apps lists the first of more: how many this host publishes; service_list with kind "
                "\"apps\" and this daemon lists them all"),
        F::req("export_candidates", &hostView::export_candidates,
               "container ports this host reports that appear unpublished; feed one into service_export_add. A port "
               "already exported under a DIFFERENT app name can still appear here if this token may not read the "
               "export list, so service_list kind \"exports\" is the authoritative check before creating one"),
        F::omit("export_candidates_total", &hostView::export_candidates_total,
                "present only when export_candidates lists the first of more: how many this host has; service_list "
                "with kind \"candidates\" and this daemon lists them all"),
        F::req("gateway_capable", &hostView::gateway_capable,
               "true when this host runs the gateway role and can publish other hosts' apps on its own ports"),
        F::req("web_capable", &hostView::web_capable,
               "true when this host runs the gateway role's web option and is listening: it serves the account's "
               "global-front domains over HTTPS and qualifies for domain_add/domain_front with front global"),
        F::omit("web_error", &hostView::web_error,
                "why the web option is not serving while it is enabled (typically a refused low-port bind)"),
        F::omit("web_off", &hostView::web_off,
                "true when the account switched this host's web option off from the Console (hosts page or halvanectl "
                "gateway web on|off): the host keeps the option in its config but serves nothing until it is switched "
                "back on"),
        F::omit("reverse_proxy_enabled", &hostView::reverse_proxy_enabled,
                "true when the account turned this host's HTTP Reverse Proxy on (host_reverse_proxy_enable; default "
                "off): its proxy exports are pushed and served. Off, a proxy export stays pending"),
        F::omit("web_sites", &hostView::web_sites,
                "hostnames this host serves over HTTPS with their certificate state"),
        F::omit("pending_exports", &hostView::pending_exports,
                "exports the Console assigned that this host has not applied yet (offline or still starting)"));
  }
};

// Both filters are optional and combine: a host has to satisfy each one that is set. The daemon
// value is compared as given after trimming and is not qualified first, so a bare "vm1" does not
// match "alice/vm1".
struct hostListIn : pageArgs {
  std::string daemon, user;
  static auto jsonFields() {
    using F = jsonio::Fields<hostListIn>;
    return std::tuple_cat(
        std::make_tuple(F::omit("daemon", &hostListIn::daemon,
                                "only this host, fully qualified 'username/daemon' (exact match); omit for every host"),
                        F::omit("user", &hostListIn::user,
                                "only the hosts of this username (the part before the slash); omit for every user")),
        pageArgFields<hostListIn>());
  }
};

struct hostListOut : Outcome, pageKeys {
  // Receives text that is already JSON, through its json member, because the rows are encoded
  // while the topology streams past.
  pageItems<hostView> hosts;
  static auto jsonFields() {
    using F = jsonio::Fields<hostListOut>;
    return std::tuple_cat(std::make_tuple(F::req("hosts", &hostListOut::hosts)), pageOutFields<hostListOut>(),
                          outcomeFields<hostListOut>());
  }
};

// A host's names or candidates cut to the first max, with how many there
// were when it cut.
template <class T>
void capList(std::vector<T>& list, size_t max, int64_t& total) {
  // A list of exactly max entries is left alone and total keeps its 0. With max 100, a list of 100
  // is untouched, while one of 101 is cut to 100 and total becomes 101.
  if (list.size() <= max) return;
  // Taken before the resize; afterwards the size would be max and the real count would be lost.
  total = static_cast<int64_t>(list.size());
  list.resize(max);
}

// Builds the full row for one host, with nothing cut. exported must already hold the whole export
// list, since it is passed on to work out the candidates. now is the call's single timestamp, so
// the ages of all rows are measured from the same instant.
hostView hostViewOf(const Daemon& d, const std::set<std::string>& exported, TimePoint now) {
  hostView v;
  v.daemon = d.Name;
  v.online = d.Online();
  v.version = d.Version;
  v.os = d.OS;
  v.arch = d.Arch;
  v.last_seen = unixOf(d.LastSeen);
  // Derived from v.last_seen, so that field has to be set first. The two then describe the same
  // instant.
  v.last_seen_human = humanAgo(v.last_seen, now);
  for (const auto& a : d.Apps) v.apps.push_back(a.Name);
  // Sorted before hostList may cut the list, so the first 100 are the first by name and do not
  // depend on the order in which the Console reported them.
  std::sort(v.apps.begin(), v.apps.end());
  v.export_candidates = candidates(d, exported);
  v.gateway_capable = d.GatewayCapable;
  v.web_capable = d.WebCapable;
  v.web_error = d.WebError;
  v.web_off = d.WebOff;
  v.reverse_proxy_enabled = d.ProxyEnabled;
  for (const auto& w : d.WebSites) {
    v.web_sites.push_back(webSiteView{w.Host, w.State, w.Error, w.NotAfter, w.Issuer, w.Recipients});
  }
  for (const auto& p : d.PendingExports) v.pending_exports.push_back(p.Name);
  return v;
}

constexpr const char* kHostListText =
    "Lists every host (machine running the halvaned agent) in the account with its connection state, agent version, "
    "published apps and export candidates. Use it to confirm that a newly enrolled machine came online, to find the "
    "exact \"username/daemon\" value other tools take, and to see what a host could export. \"online\": false means "
    "the agent is not running, the machine is off, or it has no outbound internet access. A host that never "
    "connected still appears once enrolled, with last_seen 0. Every export candidate carries an example_call object: "
    "pass it to service_export_add as it is.";

// Runs the call from trimmed filters to finished reply. An empty result returns early with advice
// of its own; otherwise the rows, the summary and the steps that fit this result are put together
// at the end.
hostListOut hostList(const call& cl, const hostListIn& in) {
  std::string daemon(strs::trim(in.daemon)), user(strs::trim(in.user));
  pager pg(cl, in, {{"daemon", daemon}, {"user", user}}, kHostPage);
  // The slash is part of the comparison: user "al" gives "al/", which does not match "alice/vm1".
  // With no user the prefix is just "/", and the filter below is skipped.
  std::string prefix = user + "/";
  // The export list comes first: the candidates of every host built while
  // the topology streams past depend on it.
  std::set<std::string> exported = exportedSet(cl.ctx, cl.s);
  sortedPage page(pg);
  // online feeds the summary and the offline warning; cut records whether any row was shortened,
  // so that the reply can explain the totals.
  int64_t online = 0, cut = 0;
  cl.console([&] {
    apiclient::InventoryAPI(cl.api()).TopologyEach(cl.ctx, [&](const Daemon& d) {
      // A plain return from the callback skips this host and the walk goes on with the next one.
      if (!daemon.empty() && d.Name != daemon) return;
      if (!user.empty() && !strs::hasPrefix(d.Name, prefix)) return;
      // Stands after the filters but before the page's decision, so it covers the matching hosts
      // on other pages too.
      if (d.Online()) online++;
      // Asked with the name alone, before the view is built, so hosts that will not be on the page
      // cost neither a candidate list nor an encoding.
      if (!page.offer(d.Name)) return;
      hostView v = hostViewOf(d, exported, cl.now);
      std::string row = jsonio::encode(v);
      // Both halves are needed. Size alone would send a row with few apps and candidates through a
      // cut that changes nothing and still count it. For example, 20000 bytes with 40 apps and 25
      // candidates passes: the candidates drop to 20 with a total of 25, while the apps stay
      // whole.
      if (row.size() > kHostRowBytes && (v.apps.size() > kHostApps || v.export_candidates.size() > kHostCandidates)) {
        capList(v.apps, kHostApps, v.apps_total);
        capList(v.export_candidates, kHostCandidates, v.export_candidates_total);
        // The first encoding still holds the full lists, so the row is encoded again after the
        // cut.
        row = jsonio::encode(v);
        cut++;
      }
      // Uses the same key as the offer, which ties the row to the place the page agreed to.
      page.keep(d.Name, std::move(row));
    });
  });
  pageResult r = page.finish();
  hostListOut out;
  out.hosts.json = std::move(r.items[0]);
  out.total = r.totalKey();
  out.next_cursor = r.next;
  // An empty result with a filter set says nothing about the account as a whole, so it is answered
  // separately from the case of an account without hosts.
  if (r.total == 0 && (!daemon.empty() || !user.empty())) {
    // When both filters are set the message names the daemon, the narrower of the two.
    out.summary = daemon.empty() ? fmt::format("No host of user {} in this account.", strs::quote(user))
                                 : fmt::format("No host named {} in this account.", strs::quote(daemon));
    out.next_steps = {
        "daemon is the exact \"username/daemon\" value and user the part before the slash: call host_list without "
        "them to see every host."};
    return out;
  }
  if (r.total == 0) {
    out.summary = "This account has no hosts yet.";
    out.next_steps = {
        "Call host_enroll with a short machine name (for example 'vm1') to get an install command, then "
        "run that command on the machine."};
    return out;
  }
  // Reached only with at least one matching host. online comes from the walk, and showing(r) adds
  // the part about the page.
  out.summary = fmt::format("{} host(s), {} online.", r.total, online) + showing(r);
  // Put ahead of the general advice, and only when there is a cursor to continue from.
  if (!r.next.empty()) out.next_steps.push_back(pageStep(cl, r, "daemon for one host, user for one user's hosts"));
  out.next_steps.insert(out.next_steps.end(),
                        {"Use a host's exact \"daemon\" value in every other tool.",
                         "To publish something, pick an entry from a host's export_candidates and pass its "
                         "example_call to service_export_add (add \"public\": true for a public HTTPS URL)."});
  // Explains the two total fields only when this walk cut a row; otherwise the step would speak of
  // fields the caller does not see.
  if (cut > 0) {
    out.next_steps.push_back(
        "A host with apps_total or export_candidates_total lists only the first of its apps or candidates: call "
        "service_list with kind \"apps\" or \"candidates\" and that host as daemon for all of them.");
  }
  if (online == 0) {
    out.next_steps.push_back(
        "No host is connected. An export against an offline host is recorded and only applied "
        "when it reconnects, so start the agent on the machine first.");
    out.warnings.push_back("every host in this account is offline right now");
  }
  return out;
}

}  // namespace

const toolSpec& hostListTool() {
  // Static and built before the spec, which keeps only the pointer from c_str(). Swapping the two
  // declarations would not compile, and dropping static here would leave the pointer dangling.
  static const std::string text = std::string(kHostListText) + kPageSentence +
                                   " To look at one host, pass its daemon; for one user's hosts, pass user.";
  // The page size in the schema is the same constant hostList gives its pager, so the default a
  // client reads is the one it gets.
  static const toolSpec t = bindTool<hostListIn, hostListOut>({.name = "host_list",
                                                               .title = "List the machines in this account",
                                                               .hints = hint::readOnly,
                                                               .scope = "read, hosts:manage or services:manage",
                                                               .text = text.c_str()},
                                                              hostList, pagedSchema(jsonio::inputSchema<hostListIn>(), kHostPage));
  return t;
}

}  // namespace mcpserver
