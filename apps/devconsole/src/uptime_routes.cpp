// Uptime monitors: the list, create, change, pause, resume, delete and the
// outage log. The Console checks every field of the monitor a request would
// leave behind, whichever fields the request names.
#include <fmt/core.h>

#include <charconv>

#include "change_helpers.h"
#include "urlx/url.h"

namespace devconsole {

namespace {

using namespace change;

const std::vector<std::string> readUptime = {"read", "uptime:manage"};
const std::vector<std::string> manageUptime = {"uptime:manage"};

// An empty string fails here, so optional fields such as the group are tested for empty before
// this is called.
bool isIdent(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool isOneOf(const std::string& v, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Takes the whole string or nothing: empty text, trailing characters ("80x"), a leading space or
// an overflow all give the fallback. The default of -1 lies outside every range the callers
// accept, so their range checks also catch text that isn't a number.
int64_t parseInt(std::string_view s, int64_t fallback = -1) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return fallback;
  return v;
}

// "200" or "200-299,301": statuses 100-599, each range low to high.
bool validCodes(std::string_view spec) {
  for (const std::string& part : strs::split(spec, ",")) {
    std::string p(strs::trim(part));
    size_t dash = p.find('-');
    // Without a dash, substr(0, npos) yields the whole part, so "200" gives lo and hi of 200,
    // while "200-299" gives 200 and 299. Spaces around the dash make the number fail to parse.
    int64_t lo = parseInt(std::string_view(p).substr(0, dash));
    int64_t hi = dash == std::string::npos ? lo : parseInt(std::string_view(p).substr(dash + 1));
    // A side that did not parse is -1: as lo it is below 100, as hi it is below lo, so either way
    // the spec is refused.
    if (lo < 100 || hi > 599 || lo > hi) return false;
  }
  return true;
}

// Treats every kind other than "http" as host:port, so validate must have checked the kind first.
void checkTarget(const apiclient::UptimeMonitor& m) {
  if (m.Kind == "http") {
    urlx::URL u;
    // A true result from parse means failure, and the short circuit then keeps u from being read.
    if (urlx::parse(m.Target, &u) || (u.scheme != "http" && u.scheme != "https") || u.hostname().empty()) {
      refuse(400, "invalid_request", "target of an http monitor must be an http(s) URL, not " + strs::quote(m.Target));
    }
    return;
  }
  // Splits at the last colon: "db.internal:5432" gives port 5432. A colon at position 0 means the
  // host is missing, and a port that isn't a number becomes -1 and fails the range check.
  size_t colon = m.Target.rfind(':');
  int64_t port = colon == std::string::npos ? -1 : parseInt(std::string_view(m.Target).substr(colon + 1));
  if (colon == 0 || colon == std::string::npos || port < 1 || port > 65535) {
    refuse(400, "invalid_request", "target of a tcp monitor must be host:port, not " + strs::quote(m.Target));
  }
}

// Refuses a monitor no Console would keep.
void validate(const Call& c, const apiclient::UptimeMonitor& m) {
  if (!isIdent(m.Name)) {
    refuse(400, "invalid_request", "name must be 1-64 letters, digits, hyphens or underscores, not " + strs::quote(m.Name));
  }
  if (!m.Group.empty() && !isIdent(m.Group)) {
    refuse(400, "invalid_request", "group must be 1-64 letters, digits, hyphens or underscores, not " + strs::quote(m.Group));
  }
  if (!isOneOf(m.Kind, apiclient::uptimeKinds)) refuse(400, "invalid_request", "kind must be http or tcp");
  if (!isOneOf(m.Origin, apiclient::uptimeOrigins)) refuse(400, "invalid_request", "origin must be edge or daemon");
  if (m.Origin == "daemon") {
    if (m.OriginDaemon.empty()) refuse(400, "invalid_request", "origin_daemon is required for origin daemon");
    // Hosts are looked up as username/daemon, so a monitor can name a daemon of its own account
    // only.
    if (!c.account.findHost(c.account.Username + "/" + m.OriginDaemon)) {
      refuse(400, "invalid_request",
             fmt::format("origin_daemon {} is not a daemon of this account", strs::quote(m.OriginDaemon)));
    }
  }
  if (m.Interval < apiclient::uptimeMinInterval || m.Interval > apiclient::uptimeMaxInterval) {
    refuse(400, "invalid_request",
           fmt::format("interval must be {}-{} seconds", apiclient::uptimeMinInterval, apiclient::uptimeMaxInterval));
  }
  checkTarget(m);
  if (!m.Codes.empty() && !validCodes(m.Codes)) {
    refuse(400, "invalid_request", "codes must look like 200 or 200-299,301, not " + strs::quote(m.Codes));
  }
  if (m.Headers.size() > apiclient::uptimeMaxHeaders) {
    refuse(400, "invalid_request", fmt::format("at most {} header checks per monitor", apiclient::uptimeMaxHeaders));
  }
  for (const auto& h : m.Headers) {
    if (h.Name.empty()) refuse(400, "invalid_request", "a header check needs a name");
    if (!isOneOf(h.Op, apiclient::uptimeHeadOps)) {
      refuse(400, "invalid_request", "header op must be exists, equals or contains, not " + strs::quote(h.Op));
    }
    if (h.Op != "exists" && h.Value.empty()) {
      refuse(400, "invalid_request", fmt::format("header op {} needs a value", strs::quote(h.Op)));
    }
  }
  for (const auto& other : c.account.Uptime.Monitors) {
    // Comparing IDs lets an update keep the monitor's own name without conflicting with itself.
    if (other.Spec.Name == m.Name && other.Spec.ID != m.ID) {
      refuse(409, "conflict", fmt::format("an uptime monitor named {} already exists", strs::quote(m.Name)));
    }
  }
}

// Applies the fields an input names to m.
void apply(apiclient::UptimeMonitor& m, const apiclient::UptimeMonitorInput& in) {
  // A field the request leaves out keeps its value, while one sent empty overwrites it, so empty
  // codes clear the stored codes. Headers are replaced as a whole list, not merged.
  if (in.Name) m.Name = *in.Name;
  if (in.Group) m.Group = *in.Group;
  if (in.Kind) m.Kind = *in.Kind;
  if (in.Origin) m.Origin = *in.Origin;
  if (in.OriginDaemon) m.OriginDaemon = *in.OriginDaemon;
  if (in.Target) m.Target = *in.Target;
  if (in.Interval) m.Interval = *in.Interval;
  if (in.Codes) m.Codes = *in.Codes;
  if (in.Headers) m.Headers = *in.Headers;
}

// An id that is zero, negative or not a number gets the same 404 as an unknown one. The reference
// points into the Monitors list, so it must not be used after a monitor is added or erased. The
// dereference relies on refuse not returning.
Monitor& monitor(Call& c) {
  int64_t id = parseInt(c.var("id"));
  Monitor* m = id > 0 ? c.account.Uptime.find(id) : nullptr;
  if (!m) refuse(404, "not_found", "no uptime monitor with id " + c.var("id"));
  return *m;
}

Reply list(Call& c) {
  std::vector<apiclient::UptimeMonitor> out;
  for (const auto& m : c.account.Uptime.Monitors) out.push_back(m.Spec);
  return c.list(out);
}

Reply create(Call& c) {
  auto in = body<apiclient::UptimeMonitorInput>(c);
  apiclient::UptimeMonitor m;
  // Defaults go in before apply, so a request that names no kind, origin or interval gets these
  // and one that does overrides them.
  m.Kind = "http";
  m.Origin = "edge";
  m.Interval = apiclient::uptimeDefaultInterval;
  apply(m, in);
  if (m.Kind == "tcp" && (!m.Codes.empty() || !m.Headers.empty())) {
    refuse(400, "invalid_request", "codes and headers apply to http monitors only");
  }
  // An edge monitor keeps no daemon name, so switching it to a daemon later must name one again or
  // validate refuses the change.
  if (m.Origin == "edge") m.OriginDaemon.clear();
  validate(c, m);
  // Must come before add, which stores the monitor. Standing after validate, it lets a malformed
  // or conflicting request get that answer first.
  quota(c, "uptime_monitors");
  Monitor& made = c.account.Uptime.add(c.account, std::move(m), c.account.now());
  c.account.audit("uptime.create", made.Spec.Name);
  return c.json(made.Spec);
}

Reply update(Call& c) {
  Monitor& stored = monitor(c);
  auto in = body<apiclient::UptimeMonitorInput>(c);
  if (in.empty()) refuse(400, "invalid_request", "nothing to change");
  // Changes are made on a copy, so a refusal at any later check leaves the stored monitor as it
  // was.
  apiclient::UptimeMonitor m = stored.Spec;
  apply(m, in);
  if (m.Kind == "tcp") {
    // Only codes or headers this request sets are refused; empty ones pass, and those stored from
    // the monitor's http days are cleared below.
    if ((in.Codes && !in.Codes->empty()) || (in.Headers && !in.Headers->empty())) {
      refuse(400, "invalid_request", "codes and headers apply to http monitors only");
    }
    // What only an http probe checks goes with the switch to tcp.
    m.Codes.clear();
    m.Headers.clear();
  }
  if (m.Origin == "edge") m.OriginDaemon.clear();
  validate(c, m);
  int64_t now = c.account.now();
  // Has to be worked out before stored.Spec is overwritten, because it compares against the old
  // interval.
  bool rescheduled = m.Interval != stored.Spec.Interval && !m.Paused;
  stored.Spec = std::move(m);
  // The new interval counts from now: a change to 300 seconds at time 1000 puts the next run at
  // 1300, whatever was planned before.
  if (rescheduled) stored.Spec.NextRunAt = now + stored.Spec.Interval;
  c.account.audit("uptime.update", stored.Spec.Name);
  return c.json(stored.Spec);
}

Reply pause(Call& c) {
  Monitor& m = monitor(c);
  c.account.Uptime.pause(m, c.account.now());
  return c.json(m.Spec);
}

Reply resume(Call& c) {
  Monitor& m = monitor(c);
  c.account.Uptime.resume(m, c.account.now());
  return c.json(m.Spec);
}

Reply remove(Call& c) {
  Monitor& m = monitor(c);
  auto& list = c.account.Uptime.Monitors;
  // Copied because the erase below destroys or overwrites what m refers to, and the audit entry
  // still needs the name.
  std::string name = m.Spec.Name;
  // The distance from the start of the vector's storage is the index of m, which saves a second
  // search.
  list.erase(list.begin() + (&m - list.data()));
  c.account.audit("uptime.delete", name);
  return ok();
}

Reply outages(Call& c) {
  Monitor& m = monitor(c);
  // A missing parameter becomes 0 and an unreadable one -1, so the single check below refuses both
  // bad text and negative numbers.
  int64_t before = c.has("before") ? parseInt(c.param("before")) : 0;
  int64_t limit = c.has("limit") ? parseInt(c.param("limit")) : 0;
  if (before < 0 || limit < 0) refuse(400, "invalid_request", "before and limit must be non-negative integers");
  return c.json(c.account.Uptime.outages(m, c.account.now(), before, limit));
}

}  // namespace

void addUptimeRoutes(std::vector<Route>& out) {
  out.push_back({"GET", "/api/v1/uptime/monitors", readUptime, list});
  out.push_back({"POST", "/api/v1/uptime/monitors", manageUptime, create});
  out.push_back({"PATCH", "/api/v1/uptime/monitors/{id}", manageUptime, update});
  out.push_back({"DELETE", "/api/v1/uptime/monitors/{id}", manageUptime, remove});
  out.push_back({"POST", "/api/v1/uptime/monitors/{id}/pause", manageUptime, pause});
  out.push_back({"POST", "/api/v1/uptime/monitors/{id}/resume", manageUptime, resume});
  out.push_back({"GET", "/api/v1/uptime/monitors/{id}/outages", readUptime, outages});
}

}  // namespace devconsole
