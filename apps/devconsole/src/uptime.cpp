/*
 * Simulates uptime monitoring without touching the network: each target has a script of timed
 * behaviours, and a check works out what a real probe would have reported. advance replays every
 * check that has come due, and check asks behaviour for the script entry in force, lets probe
 * judge it and records the outcome. Checks are stored compactly as runs of evenly spaced times,
 * and failures as incidents, of which only the last can be open, marked by an End of 0. outages
 * and series compute their answers from those two lists alone, so advance has to run first for
 * them to be current.
 */
#include "devconsole/uptime.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "devconsole/account.h"
#include "names/hosts.h"
#include "strs/strs.h"
#include "urlx/url.h"

namespace devconsole {

namespace {

// A probe that has not answered within this long fails.
constexpr int64_t probeTimeoutMS = 10000;
// How far behind a monitor may fall before the skipped checks are dropped
// rather than run (an account loaded long after it was saved).
constexpr int64_t maxCatchUp = 200000;

struct Finding {
  bool up = false;
  std::string detail;
  int64_t code = 0, latency = 0;
};

// Both strings stay empty when an http target does not parse as a URL.
struct Endpoint {
  std::string host, hostport;
  bool https = false;
};

// Where a monitor's target points: the host to resolve and host:port to
// dial.
Endpoint endpointOf(const apiclient::UptimeMonitor& m) {
  Endpoint e;
  if (m.Kind == "http") {
    urlx::URL u;
    if (!urlx::parse(m.Target, &u)) {
      e.host = u.hostname();
      e.https = u.scheme == "https";
      // An IPv6 host has colons of its own inside the brackets, so the search for a port starts at
      // the closing bracket. Without a port the scheme's default is added: "example.com" over
      // https becomes "example.com:443".
      size_t bracket = u.host.rfind(']');
      bool hasPort = u.host.find(':', bracket == std::string::npos ? 0 : bracket) != std::string::npos;
      e.hostport = hasPort ? u.host : u.host + (e.https ? ":443" : ":80");
    }
    return e;
  }
  e.hostport = m.Target;
  // The last colon separates the port, so "db:5432" gives the host "db". Brackets around an IPv6
  // host are then stripped, leaving the bare host for the private-host test.
  size_t colon = m.Target.rfind(':');
  e.host = colon == std::string::npos ? m.Target : m.Target.substr(0, colon);
  if (e.host.size() >= 2 && e.host.front() == '[' && e.host.back() == ']') e.host = e.host.substr(1, e.host.size() - 2);
  return e;
}

const char* statusText(int64_t code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// Whether code is one of a spec such as "200" or "200-299,301"; an empty
// spec accepts every status.
bool codeAccepted(std::string_view spec, int64_t code) {
  if (strs::trim(spec).empty()) return true;
  for (const std::string& part : strs::split(spec, ",")) {
    std::string p(strs::trim(part));
    size_t dash = p.find('-');
    int64_t lo = 0, hi = 0;
    try {
      lo = std::stoll(p.substr(0, dash));
      hi = dash == std::string::npos ? lo : std::stoll(p.substr(dash + 1));
    } catch (const std::exception&) {
      continue;
    }
    if (code >= lo && code <= hi) return true;
  }
  return false;
}

// What an http monitor makes of an answer: the status against its codes,
// then each header check in order.
Finding judgeAnswer(const apiclient::UptimeMonitor& m, const TargetBehaviour& b, int64_t code, int64_t latency) {
  Finding f;
  f.code = code;
  f.latency = latency;
  // An unlisted code has no text and would leave a trailing blank, so "HTTP 418 " is trimmed to
  // "HTTP 418".
  std::string status = fmt::format("HTTP {} {}", code, statusText(code));
  while (status.back() == ' ') status.pop_back();
  if (!codeAccepted(m.Codes, code)) {
    f.detail = fmt::format("{}: status {} is not in {}", status, code, m.Codes);
    return f;
  }
  for (const auto& h : m.Headers) {
    // Names match without regard to case; if the script lists a header twice, the last one counts.
    const std::string* got = nullptr;
    for (const auto& [name, value] : b.Headers) {
      if (strs::equalFold(name, h.Name)) got = &value;
    }
    if (!got) {
      f.detail = fmt::format("{}: header {} is missing", status, strs::quote(h.Name));
      return f;
    }
    // Values are compared in lower case, but the messages quote them as written. An Op other than
    // "equals" or "contains" asks only that the header is present.
    std::string have = strs::toLower(*got), want = strs::toLower(h.Value);
    if (h.Op == "equals" && have != want) {
      f.detail = fmt::format("{}: header {} is {}, want {}", status, strs::quote(h.Name), strs::quote(*got),
                             strs::quote(h.Value));
      return f;
    }
    if (h.Op == "contains" && have.find(want) == std::string::npos) {
      f.detail = fmt::format("{}: header {} is {}, want it to contain {}", status, strs::quote(h.Name),
                             strs::quote(*got), strs::quote(h.Value));
      return f;
    }
  }
  f.up = true;
  f.detail = status;
  return f;
}

// The cases follow the stages of a real connection, and the first that fails decides: network,
// name lookup, connect, timeout, TLS, then the answer. Reordering them would change which error is
// reported.
Finding probe(const apiclient::UptimeMonitor& m, const TargetBehaviour& b) {
  Endpoint e = endpointOf(m);
  Finding f;
  bool http = m.Kind == "http";
  // Comes before the script is looked at: an edge probe cannot reach a private host, whatever
  // behaviour is set for it.
  if (m.Origin == "edge" && names::IsPrivateHost(e.host)) {
    f.detail = fmt::format("dial tcp {}: connect: network is unreachable", e.hostport);
    return f;
  }
  if (b.Result == "dns") {
    f.detail = b.Detail.empty() ? fmt::format("dial tcp: lookup {}: no such host", e.host) : b.Detail;
    return f;
  }
  // An http target that is down but has a code does answer, so it falls through to judgeAnswer
  // with that code. Without a code, or for other kinds, the connection is refused.
  if (b.Result == "down" && (b.Code == 0 || !http)) {
    f.detail = b.Detail.empty() ? fmt::format("dial tcp {}: connect: connection refused", e.hostport) : b.Detail;
    return f;
  }
  int64_t latency = b.LatencyMS > 0 ? b.LatencyMS : 42;
  if (b.Result == "slow") {
    // With no latency given, slow means 15000 ms, beyond the 10000 ms limit, and so fails. A
    // scripted 3000 ms stays below it and the check goes on as usual, only with that latency.
    latency = b.LatencyMS > 0 ? b.LatencyMS : 15000;
    if (latency > probeTimeoutMS) {
      f.latency = probeTimeoutMS;
      f.detail = http ? fmt::format("Get {}: context deadline exceeded (no answer within {}s)", strs::quote(m.Target),
                                    probeTimeoutMS / 1000)
                      : fmt::format("dial tcp {}: i/o timeout", e.hostport);
      return f;
    }
  }
  // Has no effect on plain http or on other kinds of monitor, which make no TLS handshake here.
  if (b.Result == "tls" && http && e.https) {
    f.latency = latency;
    f.detail = b.Detail.empty() ? "tls: failed to verify certificate: x509: certificate has expired or is not yet valid"
                                : b.Detail;
    return f;
  }
  if (!http) {
    f.up = true;
    f.latency = latency;
    f.detail = fmt::format("connected to {}", e.hostport);
    return f;
  }
  return judgeAnswer(m, b, b.Code > 0 ? b.Code : 200, latency);
}

// Rounds up for a positive b. C++ division truncates toward zero, which is already upward for
// negative values, hence the two branches: 7 over 5 gives 2 and -7 over 5 gives -1.
int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// The checks of run r made in [from, to).
int64_t checksIn(const CheckRun& r, int64_t from, int64_t to) {
  if (to <= from || r.Interval <= 0) return 0;
  int64_t lo = std::max<int64_t>(0, ceilDiv(from - r.From, r.Interval));
  int64_t hi = std::min<int64_t>(r.Count, ceilDiv(to - r.From, r.Interval));
  return std::max<int64_t>(0, hi - lo);
}

}  // namespace

Monitor* UptimeMonitors::find(int64_t id) {
  for (auto& m : Monitors) {
    if (m.Spec.ID == id) return &m;
  }
  return nullptr;
}

Monitor& UptimeMonitors::add(const Account&, apiclient::UptimeMonitor spec, int64_t now) {
  spec.ID = NextID++;
  spec.Enabled = true;
  spec.Paused = false;
  // A key that looks like the Console's, stable for a given id and time.
  uint64_t h = static_cast<uint64_t>(spec.ID) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(now);
  spec.Key = fmt::format("mon_{:016x}", h);
  spec.CreatedAt = now;
  // The first check comes one interval after creation, so until then the state stays "unknown".
  spec.NextRunAt = now + spec.Interval;
  spec.LastState = "unknown";
  spec.StateSince = now;
  Monitors.push_back(Monitor{std::move(spec), {}, {}});
  return Monitors.back();
}

void UptimeMonitors::script(std::string_view target, TargetBehaviour b) {
  auto it = std::find_if(Targets.begin(), Targets.end(), [&](const ProbeTarget& t) { return t.Target == target; });
  if (it == Targets.end()) {
    Targets.push_back({std::string(target), {}});
    it = Targets.end() - 1;
  }
  auto& s = it->Script;
  // A new behaviour replaces everything scripted from its start onward. With entries at 100 and
  // 200, adding one at 150 leaves 100 and 150, and the new one holds from then on.
  s.erase(std::remove_if(s.begin(), s.end(), [&](const TargetBehaviour& x) { return x.From >= b.From; }), s.end());
  s.push_back(std::move(b));
}

// Returns the latest entry that has started by the given time, or null if none has; check then
// treats the target as answering normally.
const TargetBehaviour* UptimeMonitors::behaviour(std::string_view target, int64_t at) const {
  const TargetBehaviour* out = nullptr;
  for (const auto& t : Targets) {
    if (t.Target != target) continue;
    for (const auto& b : t.Script) {
      if (b.From <= at && (!out || b.From >= out->From)) out = &b;
    }
  }
  return out;
}

void UptimeMonitors::check(const Account& a, Monitor& m, int64_t at) {
  auto& s = m.Spec;
  auto setState = [&](const char* state) {
    // StateSince moves only when the state really changes, so repeated results keep the time of
    // the first.
    if (s.LastState != state) {
      s.LastState = state;
      s.StateSince = at;
    }
  };
  if (s.Origin == "daemon") {
    const Host* h = a.findHost(a.Username + "/" + s.OriginDaemon);
    // Returns before any run or incident is touched, so the absence counts neither as uptime nor
    // as downtime, and an open incident stays open.
    if (!h || !h->online()) {
      // A daemon-origin monitor records nothing while its daemon is away.
      setState("offline");
      s.LastDetail = fmt::format("daemon {} is offline", strs::quote(s.OriginDaemon));
      return;
    }
  }
  static const TargetBehaviour answers{};
  const TargetBehaviour* b = behaviour(s.Target, at);
  Finding f = probe(s, b ? *b : answers);

  // A check extends the last run only if it falls exactly on its next slot: a run from 100 with
  // interval 60 and 3 checks grows at 280. A gap or a changed interval starts a new run, which
  // checksIn needs since it assumes even spacing.
  if (!m.Runs.empty() && m.Runs.back().Interval == s.Interval &&
      m.Runs.back().From + m.Runs.back().Count * s.Interval == at) {
    ++m.Runs.back().Count;
  } else {
    m.Runs.push_back({at, s.Interval, 1});
  }
  s.LastRunAt = at;
  s.LastDetail = f.detail;
  s.LastLatencyMS = f.latency;
  s.LastCode = f.code;
  setState(f.up ? "up" : "down");

  bool ongoing = !m.Incidents.empty() && m.Incidents.back().End == 0;
  if (f.up) {
    if (ongoing) m.Incidents.back().End = at;
  } else if (ongoing) {
    ++m.Incidents.back().Checks;
  } else {
    // Detail and code are those of the first failure; later ones only raise Checks.
    m.Incidents.push_back({at, 0, 1, f.detail, f.code});
  }
}

void UptimeMonitors::advance(const Account& a, int64_t now) {
  for (auto& m : Monitors) {
    auto& s = m.Spec;
    if (s.Paused || s.NextRunAt <= 0 || s.Interval <= 0) continue;
    // Skips whole intervals, so the checks keep their phase. A monitor 200500 intervals behind
    // jumps ahead by 500 and then runs the rest.
    if ((now - s.NextRunAt) / s.Interval > maxCatchUp) s.NextRunAt += ((now - s.NextRunAt) / s.Interval - maxCatchUp) * s.Interval;
    while (s.NextRunAt <= now) {
      // Each check gets its scheduled time, not now, so a late catch-up sees the script as it
      // stood then and records the same history as a timely one.
      check(a, m, s.NextRunAt);
      s.NextRunAt += s.Interval;
    }
  }
}

void UptimeMonitors::pause(Monitor& m, int64_t now) {
  if (m.Spec.Paused) return;
  m.Spec.Paused = true;
  // Zero makes advance pass the monitor over. The open incident is closed as well, or its downtime
  // would keep growing while nothing is checked.
  m.Spec.NextRunAt = 0;
  if (!m.Incidents.empty() && m.Incidents.back().End == 0) m.Incidents.back().End = now;
}

void UptimeMonitors::resume(Monitor& m, int64_t now) {
  if (!m.Spec.Paused) return;
  m.Spec.Paused = false;
  // The schedule restarts from now, so no checks are made up for the time spent paused.
  m.Spec.NextRunAt = now + m.Spec.Interval;
}

apiclient::UptimeOutages UptimeMonitors::outages(const Monitor& m, int64_t now, int64_t before, int64_t limit) const {
  apiclient::UptimeOutages out;
  out.Now = now;
  out.ConfirmThreshold = ConfirmThreshold;
  auto record = [&](const Incident& i) {
    apiclient::UptimeOutage o;
    o.Start = i.Start;
    o.Ongoing = i.End == 0;
    if (!o.Ongoing) o.EndedAt = i.End;
    o.Duration = (o.Ongoing ? now : i.End) - i.Start;
    o.Checks = i.Checks;
    o.Confirmed = i.Checks >= ConfirmThreshold;
    o.Detail = i.Detail;
    o.Code = i.Code;
    return o;
  };
  if (limit <= 0) limit = 20;
  limit = std::min<int64_t>(limit, 100);
  for (auto it = m.Incidents.rbegin(); it != m.Incidents.rend(); ++it) {
    apiclient::UptimeOutage o = record(*it);
    ++out.Summary.Total;
    if (o.Confirmed) ++out.Summary.Confirmed;
    out.Summary.Checks += o.Checks;
    out.Summary.Downtime += o.Duration;
    // The summary is added up above this line, so it covers all incidents whichever page is asked
    // for; before and limit only choose what is listed.
    if (before > 0 && o.Start >= before) continue;
    if (static_cast<int64_t>(out.Outages.size()) < limit) {
      out.Outages.push_back(std::move(o));
    } else {
      out.HasMore = true;
    }
  }
  // HasMore is set only once the page is full, and limit is at least 1 by then, so back() has an
  // element.
  if (out.HasMore) out.NextBefore = out.Outages.back().Start;
  return out;
}

// Failures are not stored per check but derived: a check failed if its time lies inside an
// incident. End is the time of the first good check and is excluded. With checks at 0, 60, 120,
// 180 and 240 and an incident from 60 to 180, a bucket of 300 has 2 down and 3 up, or 60 percent.
apiclient::UptimeService UptimeMonitors::series(const Monitor& m, int64_t start, int64_t buckets, int64_t width) const {
  apiclient::UptimeService s;
  s.Target = m.Spec.Key;
  int64_t up = 0, down = 0;
  for (int64_t i = 0; i < buckets; ++i) {
    int64_t b0 = start + i * width, b1 = b0 + width;
    apiclient::UptimeBucket b;
    int64_t total = 0, failed = 0;
    for (const auto& r : m.Runs) {
      total += checksIn(r, b0, b1);
      for (const auto& inc : m.Incidents) {
        // An open incident is taken to fill the bucket to its end. If an incident lies outside the
        // bucket, the window is empty or reversed and checksIn returns 0.
        int64_t end = inc.End == 0 ? b1 : std::min(inc.End, b1);
        failed += checksIn(r, std::max(inc.Start, b0), end);
      }
    }
    b.Down = failed;
    b.Up = std::max<int64_t>(0, total - failed);
    up += b.Up;
    down += b.Down;
    s.Samples.push_back(b);
  }
  // Scaling by 10000 before rounding keeps two decimals: 2 up out of 3 gives 66.67. With no checks
  // at all the percentage is left unset, which also avoids dividing by zero.
  if (up + down > 0) s.UptimePct = std::round(10000.0 * static_cast<double>(up) / static_cast<double>(up + down)) / 100;
  return s;
}

}  // namespace devconsole
