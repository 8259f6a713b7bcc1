// uptime create: a new HTTP or TCP monitor.
#include <fmt/core.h>

#include "cli/answer.h"
#include "cli/output.h"
#include "monitor.h"
#include "strs/strs.h"

namespace cli {

namespace {

using apiclient::uptimeMaxInterval;
using apiclient::uptimeMinInterval;

// Opts holds the raw flag text. Nothing is checked while flags are stored here except the -header
// values, which headerFlags::set validates one by one as they arrive; the other rules are applied
// together in uptimeCreateInput.
struct Opts : Options {
  std::string name, group, kind, target, origin, daemon, codes;
  int64_t interval = 0;
  uptime::headerFlags headers;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&name, "name", "", "short identifier for the monitor, e.g. api-health");
    fs.stringVar(&group, "group", "", "display bucket that groups related monitors, e.g. prod");
    fs.stringVar(&kind, "kind", "http", "http (probe a URL) or tcp (open a host:port)");
    fs.stringVar(&target, "target", "", "URL for http, host:port for tcp");
    fs.stringVar(&origin, "origin", "edge", "edge (public targets only) or daemon (probe from one of your hosts)");
    fs.stringVar(&daemon, "daemon", "", "with -origin daemon: that host's bare short name");
    fs.intVar(&interval, "interval", apiclient::uptimeDefaultInterval,
              fmt::format("seconds between probes ({}-{})", uptimeMinInterval, uptimeMaxInterval));
    fs.stringVar(&codes, "codes", "", "http only: accepted status codes, e.g. 200 or 200-299,301 (empty = any)");
    headers.bind(fs, "http only: response-header check NAME:OP[:VALUE], repeatable (max 5)");
  }
};

// Turns the flags into a request body without touching the network. run calls it first, so a bad
// command line fails before a monitor can be created. The refusals go through uptime::refuse,
// which does not return, so each check may rely on the ones above it having passed.
apiclient::UptimeMonitorInput uptimeCreateInput(const Opts& o) {
  apiclient::UptimeMonitorInput in;
  std::string name(strs::trim(o.name));
  if (name.empty()) uptime::refuse("uptime create needs -name (a short identifier, e.g. api-health)");
  std::string target(strs::trim(o.target));
  if (target.empty()) {
    uptime::refuse("uptime create needs -target\n  http: https://example.com/health    tcp: db.example.com:5432");
  }
  // The text is trimmed and lower-cased here, so pickOne is called for its membership check alone
  // and its return value can be dropped. " HTTP " becomes "http" and passes; "Udp" is refused and
  // quoted in the message as "udp".
  std::string kind = strs::toLower(strs::trim(o.kind));
  uptime::pickOne(kind, kind, "kind", apiclient::uptimeKinds);
  std::string origin = strs::toLower(strs::trim(o.origin));
  uptime::pickOne(origin, origin, "origin", apiclient::uptimeOrigins);
  std::string daemon(strs::trim(o.daemon));
  // The comparison with "daemon" is reliable because origin is already normalised and known to be
  // in the list. A -daemon value of blanks counts as missing, since it was trimmed first.
  if (origin == "daemon" && daemon.empty()) {
    uptime::refuse(
        "-origin daemon needs -daemon <short name>\n  the part after the slash in username/daemon; list them: "
        "halvanectl daemons");
  }
  // -origin defaults to edge, so giving -daemon with no -origin also ends here: the host name is
  // refused rather than silently ignored.
  if (origin == "edge" && !daemon.empty()) {
    uptime::refuse("-daemon only applies to -origin daemon (an edge probe runs on the Halvane edge)");
  }
  // Both bounds are accepted values; only an interval below the minimum or above the maximum is
  // refused.
  if (o.interval < uptimeMinInterval || o.interval > uptimeMaxInterval) {
    uptime::refuse(fmt::format("-interval {} is out of range (seconds, {}-{})", o.interval, uptimeMinInterval,
                               uptimeMaxInterval));
  }
  in.Name = name;
  in.Group = std::string(strs::trim(o.group));
  in.Kind = kind;
  in.Origin = origin;
  in.Target = target;
  in.Interval = o.interval;
  // OriginDaemon stays unset for an edge monitor instead of being sent as an empty name.
  if (origin == "daemon") in.OriginDaemon = daemon;
  std::string codes(strs::trim(o.codes));
  // For http the codes are set even when empty, which is how "any status" is expressed. For tcp
  // neither Codes nor Headers is set, and a value for either is an error. Codes are trimmed before
  // the test, so a blank -codes passes with tcp.
  if (kind == "http") {
    in.Codes = codes;
    in.Headers = o.headers.checks;
  } else if (!codes.empty() || !o.headers.checks.empty()) {
    uptime::refuse("-codes and -header only apply to -kind http (a tcp probe just opens the port)");
  }
  return in;
}

// Validates, creates, checks the reply, then prints. What is printed comes from the monitor the
// Console returned, not from the flags, so the user sees what was stored.
void run(Env& env, Opts& o) {
  apiclient::UptimeMonitorInput in = uptimeCreateInput(o);
  apiclient::UptimeMonitor m = apiclient::UptimeAPI(env.api()).CreateUptimeMonitor(env.ctx, in);
  // Checked before either output form is written, because a reply lacking an id, name or target
  // would otherwise be reported as a created monitor with blanks in the message.
  requireAnswer({{"id", m.ID != 0}, {"name", !m.Name.empty()}, {"target", !m.Target.empty()}});
  // Returning here keeps the JSON value the sole output, so a script can parse it without
  // stripping the sentences below.
  if (o.json) return writeJSONValue(env.out, m);
  // The interval is printed twice on purpose: once as the probe period, once as the longest wait
  // for a first result.
  writeOut(env.out, fmt::format("created monitor {} (id {}): probes {} every {} from {}\n"
                                "first result in up to {}: halvanectl uptime list\n",
                                m.Name, m.ID, m.Target, humanInterval(m.Interval), uptime::originText(m),
                                humanInterval(m.Interval)));
}

}  // namespace

// The Command is a function-local static: it is built on the first call, later calls return the
// same object, and the reference stays valid until the program exits.
const Command& cmdUptimeCreate() {
  static const Command c = command<Opts>(
      {.words = {"uptime", "create"},
       .style = flags::Style::Tolerant,
       .json = "print the created monitor as JSON",
       .permanent = true,
       .help = "usage: {0} uptime create -name <name> -target <target> [flags]\n"
               "\n"
               "Create an uptime monitor: an active probe that runs on a schedule and records\n"
               "whether the target answered. (The mirror image is a watchdog, which waits to be\n"
               "pinged by a job.)\n"
               "\n"
               "-kind http probes a URL and -kind tcp opens a host:port, so -target is\n"
               "\"https://example.com/health\" or \"db.example.com:5432\" to match.\n"
               "\n"
               "-origin edge probes from the Halvane edge and can only reach a public target;\n"
               "-origin daemon probes from one of your own hosts and can reach anything that\n"
               "host can, which is how a private target gets a monitor. Name the host with\n"
               "-daemon, using its bare short name (the part after the slash in\n"
               "\"username/daemon\", from '{0} daemons').\n"
               "\n"
               "-group is a free-form bucket, nothing to create first: it exists as soon as a\n"
               "monitor names it. '{0} uptime list -json' shows the names already in use.\n"
               "\n"
               "Needs a token with the uptime:manage scope.\n"
               "\n",
       .rows = {{"uptime create", {"create an HTTP or TCP uptime monitor (-name -kind -target ...)"}}}},
      run);
  return c;
}

}  // namespace cli
