// uptime_create: a new HTTP or TCP monitor, with harmless surplus dropped.
#include <fmt/core.h>

#include "strs/strs.h"
#include "tool.h"
#include "uptime_views.h"

namespace mcpserver {

namespace {

using apiclient::uptimeDefaultInterval;
using apiclient::uptimeMaxInterval;
using apiclient::uptimeMinInterval;

// Arguments as the caller sent them; create does the trimming, lowercasing and defaulting. Name
// and target are the two required fields, and an omitted optional field keeps its empty or zero
// value, which create then reads as "use the default" or "not given".
struct uptimeCreateIn {
  std::string name, group, kind, target, origin, daemon;
  // Zero stands for "omitted" and is replaced by uptimeDefaultInterval in create, so an explicit 0
  // is accepted as well and gives the default rather than a range error.
  int64_t interval_seconds = 0;
  std::string codes;
  std::vector<headerArg> headers;
  // Binds each JSON key to its member along with the help text shown to the caller. The ranges and
  // defaults quoted in these strings are plain text, so they have to be changed by hand when the
  // uptime interval constants change.
  static auto jsonFields() {
    using F = jsonio::Fields<uptimeCreateIn>;
    using I = uptimeCreateIn;
    return std::make_tuple(
        F::req("name", &I::name, "short identifier, letters, digits, hyphens and underscores, e.g. 'api-health'"),
        F::omit("group", &I::group,
                "optional free-form label that buckets related monitors together in listings, for example 'prod'. "
                "Same charset as the name (letters, digits, - and _, 1-64). Omit for ungrouped; nothing has to be "
                "created first"),
        F::omit("kind", &I::kind, "http (probe a URL) or tcp (open a host:port); defaults to http").withEnum(uptimeKinds),
        F::req("target", &I::target,
               "the URL for http (https://example.com/health) or host:port for tcp (db.example.com:5432)"),
        F::omit("origin", &I::origin,
                "edge (probe from the Halvane edge, public targets only) or daemon (probe from one of your daemons); "
                "defaults to edge")
            .withEnum(uptimeOrigins),
        F::omit("daemon", &I::daemon,
                "when origin=daemon, that daemon's bare short name (the part after the slash in username/daemon), "
                "from host_list"),
        F::omit("interval_seconds", &I::interval_seconds, "how often to probe, in SECONDS (30-3600); omit for 60"),
        F::omit("codes", &I::codes,
                "http only: status-code spec like '200' or '200-299,301'; empty accepts any parseable HTTP response"),
        F::omit("headers", &I::headers,
                "http only: up to five response-header checks, each {name, op, value} with op exists|equals|contains"));
  }
};

// Begins with a space because uptimeCreateTool appends it directly to kUptimeAbout.
constexpr const char* kText =
    " Kind \"http\" probes an http or https URL (target https://example.com/health); kind \"tcp\" opens a host:port "
    "(target db.example.com:5432). Origin \"edge\" probes from the Halvane edge and reaches public targets only; "
    "origin \"daemon\" probes from the daemon you name by its bare short name (the part after the slash, from "
    "host_list) and reaches whatever that host can, private addresses included. interval_seconds is 30-3600 and "
    "defaults to 60. For http, codes is a status-code spec such as 200 or 200-299,301 (empty accepts any parseable "
    "response), and headers holds up to five checks {name, op, value} with op exists, equals or contains. group is "
    "an optional free-form label (for example \"prod\" or \"customer-api\"): nothing has to be created first, "
    "leaving it out means ungrouped, and uptime_list shows the names already in use.";

// Normalizes and checks the input first, then sends one create request, and builds the answer from
// the monitor the Console returns. There is no return after the cl.fail calls, so the code below
// each one relies on fail leaving the function.
uptimeOut create(const call& cl, const uptimeCreateIn& in) {
  // Trimming comes before the empty check, so a name made of blanks is refused like a missing one.
  std::string name(strs::trim(in.name));
  if (name.empty()) cl.fail("name is required.", "pass a short identifier, for example 'api-health'");
  std::string target(strs::trim(in.target));
  if (target.empty()) {
    cl.fail("target is required.",
            "pass the URL for an http monitor (https://example.com/health) or host:port for tcp (db.example.com:5432)");
  }
  // Case and surrounding blanks are forgiven: " HTTP " becomes "http", and an empty value means
  // http. The error below quotes in.kind, the raw input, so callers see what they sent.
  std::string kind = strs::toLower(strs::trim(in.kind));
  if (kind.empty()) kind = "http";
  if (kind != "http" && kind != "tcp") cl.fail(fmt::format("unknown kind {}.", strs::quote(in.kind)), "use http or tcp");
  // Same treatment as kind, with edge as the default. The lowercased value matters later, since
  // the daemon and body.OriginDaemon tests compare against exact lowercase words.
  std::string origin = strs::toLower(strs::trim(in.origin));
  if (origin.empty()) origin = "edge";
  if (origin != "edge" && origin != "daemon") {
    cl.fail(fmt::format("unknown origin {}.", strs::quote(in.origin)), "use edge or daemon");
  }
  std::string daemon(strs::trim(in.daemon));
  // A daemon name is demanded just for origin daemon. With origin edge a given name raises no
  // error and is simply left out of the request further down.
  if (origin == "daemon" && daemon.empty()) {
    cl.fail("origin is daemon but no daemon was given.",
            "pass the bare short name of one of your daemons (the part after the slash in username/daemon); call "
            "host_list to see them");
  }
  // The default is filled in before the range test, so one test covers both cases. Omitted gives
  // uptimeDefaultInterval; a negative value such as -5 is not zero, so it is kept and then refused
  // as out of range.
  int64_t interval = in.interval_seconds == 0 ? uptimeDefaultInterval : in.interval_seconds;
  if (interval < uptimeMinInterval || interval > uptimeMaxInterval) {
    cl.fail(fmt::format("interval_seconds {} is out of range.", interval),
            fmt::format("pass how often to probe, in SECONDS, between {} and {} (omit for {})", uptimeMinInterval,
                        uptimeMaxInterval, uptimeDefaultInterval));
  }

  // Carries the normalized copies, not the raw fields of in, so the Console gets the same values
  // that were checked above.
  apiclient::UptimeMonitorInput body;
  body.Name = name;
  body.Group = std::string(strs::trim(in.group));
  body.Kind = kind;
  body.Origin = origin;
  body.Target = target;
  body.Interval = interval;
  // Surplus is dropped here instead of refused: a daemon name sent along with origin edge never
  // reaches the Console.
  if (origin == "daemon") body.OriginDaemon = daemon;
  // Codes and header checks make sense for http alone. For kind tcp they stay at their defaults in
  // the body and toHeaderAssertions is not run, so a tcp request that carries them still goes
  // through without them.
  if (kind == "http") {
    body.Codes = std::string(strs::trim(in.codes));
    body.Headers = toHeaderAssertions(in.headers);
  }
  // From here on the text and the row use m, the Console's reply, rather than body, so they
  // describe the monitor as it was stored.
  apiclient::UptimeMonitor m =
      cl.console([&] { return apiclient::UptimeAPI(cl.api()).CreateUptimeMonitor(cl.ctx, body); });

  uptimeOut out;
  out.monitor = uptimeRow(m, cl.now);
  out.summary = fmt::format("Created uptime monitor {}: it probes {} every {} from {}.", strs::quote(m.Name),
                            probeText(m), humanDuration(m.Interval), originText(m));
  // The first result needs one interval to arrive, so the wait is spelled out using the interval
  // in the reply.
  out.next_steps.push_back(fmt::format("Wait one interval ({}), then call uptime_status with monitor {} to see the "
                                       "first probe result.",
                                       humanDuration(m.Interval), strs::quote(m.Name)));
  // The two origins can fail in different ways. A daemon probe depends on the daemon being online,
  // which becomes a next step; other origins get warnings about whether the edge can reach the
  // target. The monitor has already been created by now, so these are advice and do not stop
  // anything.
  if (m.Origin == "daemon") {
    out.next_steps.push_back(fmt::format(
        "The probe runs on daemon {}: make sure it is online with host_list, or the monitor stays unknown.",
        strs::quote(m.OriginDaemon)));
  } else {
    out.warnings = uptimeEdgeReachabilityWarnings(m.Origin, m.Kind, m.Target);
  }
  return out;
}

}  // namespace

const toolSpec& uptimeCreateTool() {
  // Must be a static declared before t, because the spec is given text.c_str(): the string has to
  // exist first and outlive the spec that points into it.
  static const std::string text = std::string(kUptimeAbout) + kText;
  // Built once, on the first call, and returned by reference afterwards. bindTool ties the JSON
  // input and output types to create, so the handler's signature has to match the two template
  // arguments.
  static const toolSpec t = bindTool<uptimeCreateIn, uptimeOut>({.name = "uptime_create",
                                                                 .title = "Create an uptime monitor",
                                                                 .hints = hint::none,
                                                                 .scope = "uptime:manage",
                                                                 .text = text.c_str()},
                                                                create);
  return t;
}

}  // namespace mcpserver
