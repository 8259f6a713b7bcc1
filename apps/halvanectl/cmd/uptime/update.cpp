// uptime update: change the fields named on the command line, nothing else.
#include <fmt/core.h>

#include "cli/answer.h"
#include "cli/output.h"
#include "monitor.h"
#include "strs/strs.h"

namespace cli {

namespace {

using apiclient::uptimeMaxInterval;
using apiclient::uptimeMinInterval;

// The empty and zero defaults carry no meaning of their own. Whether a flag was given is asked
// through isSet, which is what separates -group "" from no -group at all.
struct Opts : Options {
  std::string name, group, kind, target, origin, daemon, codes;
  int64_t interval = 0;
  uptime::headerFlags headers;
  bool clearHeaders = false;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&name, "name", "", "rename the monitor");
    fs.stringVar(&group, "group", "", "move it to this group (\"\" ungroups it)");
    fs.stringVar(&kind, "kind", "", "http or tcp");
    fs.stringVar(&target, "target", "", "new URL or host:port");
    fs.stringVar(&origin, "origin", "", "edge or daemon");
    fs.stringVar(&daemon, "daemon", "", "with -origin daemon: that host's bare short name");
    fs.intVar(&interval, "interval", 0, fmt::format("seconds between probes ({}-{})", uptimeMinInterval, uptimeMaxInterval));
    fs.stringVar(&codes, "codes", "", "accepted status codes (\"\" accepts any parseable response)");
    headers.bind(fs, "replacement header check NAME:OP[:VALUE], repeatable (max 5)");
    fs.boolVar(&clearHeaders, "clear-headers", false, "remove every header check");
  }
};

// The change set: only what the command line names, checked before any
// request.
apiclient::UptimeMonitorInput changes(const Opts& o) {
  // Fields start unset, and an unset field means "leave as it is". So each assignment below must
  // stay behind its isSet test; an unconditional one would overwrite stored settings with blanks.
  apiclient::UptimeMonitorInput in;
  if (o.isSet("name")) {
    std::string v(strs::trim(o.name));
    if (v.empty()) uptime::refuse("-name cannot be empty (to remove a monitor use: halvanectl uptime rm)");
    in.Name = v;
  }
  // No empty check here, unlike name and target: an empty group is a valid request and ungroups
  // the monitor.
  if (o.isSet("group")) in.Group = std::string(strs::trim(o.group));
  // Uses the value pickOne returns, so " TCP" is stored as "tcp", while a refused value is quoted
  // just as it was typed.
  if (o.isSet("kind")) in.Kind = uptime::pickOne(o.kind, o.kind, "kind", apiclient::uptimeKinds);
  if (o.isSet("target")) {
    std::string v(strs::trim(o.target));
    if (v.empty()) uptime::refuse("-target cannot be empty");
    in.Target = v;
  }
  if (o.isSet("origin")) {
    in.Origin = uptime::pickOne(o.origin, o.origin, "origin", apiclient::uptimeOrigins);
    // Reading *in.Origin is valid because the line above has just set it. An empty -daemon counts
    // as set and passes this test, but is refused by the -daemon check below.
    if (*in.Origin == "daemon" && !o.isSet("daemon")) {
      uptime::refuse(
          "-origin daemon needs -daemon <short name>\n  the part after the slash in username/daemon; list them: "
          "halvanectl daemons");
    }
  }
  // -daemon may be given without -origin, which create does not allow. This function does not see
  // the stored monitor, so it cannot tell whether that monitor already probes from a daemon.
  if (o.isSet("daemon")) {
    std::string v(strs::trim(o.daemon));
    if (v.empty()) uptime::refuse("-daemon cannot be empty (to probe from the edge instead: -origin edge)");
    in.OriginDaemon = v;
  }
  // Because isSet decides, -interval 0 is refused as out of range instead of being taken for "not
  // given".
  if (o.isSet("interval")) {
    if (o.interval < uptimeMinInterval || o.interval > uptimeMaxInterval) {
      uptime::refuse(fmt::format("-interval {} is out of range (seconds, {}-{})", o.interval, uptimeMinInterval,
                                 uptimeMaxInterval));
    }
    in.Interval = o.interval;
  }
  // An empty text is passed on and means that any parseable response is accepted.
  if (o.isSet("codes")) in.Codes = std::string(strs::trim(o.codes));
  // Refused because one flag replaces the set and the other empties it, and choosing either would
  // drop something the user asked for.
  if (o.isSet("header") && o.clearHeaders) {
    uptime::refuse(
        "-header and -clear-headers contradict each other: pass the checks you want, or clear them all");
  }
  // Headers has three cases: unset leaves the stored checks alone, a filled list replaces all of
  // them, and a list that is present but empty removes them. To add one check to a monitor, the
  // user must repeat those it already has.
  if (o.isSet("header")) {
    in.Headers = o.headers.checks;
  } else if (o.clearHeaders) {
    in.Headers = std::vector<apiclient::HeaderAssertion>{};
  }
  // Tested after all flags have been read. It stops a command that names a monitor but no change
  // before any request is sent.
  if (in.empty()) {
    uptime::refuse(
        "uptime update changed nothing: pass at least one of -name, -group, -kind, -target, -origin, -daemon, "
        "-interval, -codes, -header or -clear-headers");
  }
  return in;
}

// The order keeps mistakes cheap: the monitor word and the flags are checked locally, then the
// name is looked up, and the update is sent last.
void run(Env& env, Opts& o) {
  std::string ref = uptime::oneMonitor(env, o);
  apiclient::UptimeMonitorInput in = changes(o);
  apiclient::UptimeMonitor m = uptime::resolveUptimeMonitor(env, ref);
  // Sent by id, so a rename works even though the lookup used the old name. The reply replaces m,
  // and the message shows the new name and settings.
  m = apiclient::UptimeAPI(env.api()).UpdateUptimeMonitor(env.ctx, m.ID, in);
  // These are the fields the message depends on; they are checked before either form of output.
  requireAnswer({{"id", m.ID != 0}, {"name", !m.Name.empty()}, {"target", !m.Target.empty()}});
  if (o.json) return writeJSONValue(env.out, m);
  writeOut(env.out, fmt::format("updated monitor {} (id {}): probes {} every {} from {}\n", m.Name, m.ID, m.Target,
                                humanInterval(m.Interval), uptime::originText(m)));
}

}  // namespace

// Args::Leading goes with the <monitor> word read by oneMonitor. The object is built once, on the
// first call.
const Command& cmdUptimeUpdate() {
  static const Command c =
      command<Opts>({.words = {"uptime", "update"},
                     .args = Args::Leading,
                     .style = flags::Style::Tolerant,
                     .json = "print the updated monitor as JSON",
                     .permanent = true,
                     .help = "usage: {0} uptime update <monitor> [flags]\n"
                             "\n"
                             "Change an uptime monitor. <monitor> is the name or the numeric id from\n"
                             "'{0} uptime list'. ONLY the flags you pass are sent; everything else is\n"
                             "left as it is.\n"
                             "\n"
                             "Two flags mean \"clear it\" when given empty: -group \"\" ungroups the monitor and\n"
                             "-codes \"\" accepts any parseable HTTP response. -header replaces the whole set\n"
                             "of header checks, and -clear-headers removes them all.\n"
                             "\n"
                             "Needs a token with the uptime:manage scope.\n"
                             "\n",
                     .rows = {{"uptime update", {"change a monitor"}}},
                     .complete = {{"1", "monitors"}}},
                    run);
  return c;
}

}  // namespace cli
