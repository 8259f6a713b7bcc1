// uptime_update: send only what differs from the monitor as it is.
#include <fmt/core.h>

#include <optional>

#include "strs/strs.h"
#include "tool.h"
#include "uptime_views.h"

namespace mcpserver {

namespace {

using apiclient::uptimeMaxInterval;
using apiclient::uptimeMinInterval;

// Whether a member is optional decides what an empty value means. For the plain strings, empty
// counts as omitted, so name, kind, target, origin and daemon can be changed but not cleared.
// group, codes and headers are optional because empty is a real new value for them, and
// interval_seconds is optional so that a given 0 reaches the range check instead of passing for
// left out.
struct uptimeUpdateIn {
  std::string monitor, name;
  std::optional<std::string> group;
  std::string kind, target, origin, daemon;
  std::optional<int64_t> interval_seconds;
  std::optional<std::string> codes;
  std::optional<std::vector<headerArg>> headers;
  static auto jsonFields() {
    using F = jsonio::Fields<uptimeUpdateIn>;
    using I = uptimeUpdateIn;
    return std::make_tuple(
        F::req("monitor", &I::monitor, kMonitorArg), F::omit("name", &I::name, "new name; omit to keep the current one"),
        F::omit("group", &I::group,
                "new display group; omit to keep the current one. An empty string removes the monitor from its group"),
        F::omit("kind", &I::kind, "http or tcp; omit to keep the current one").withEnum(uptimeKinds),
        F::omit("target", &I::target, "new target (URL for http, host:port for tcp); omit to keep the current one"),
        F::omit("origin", &I::origin, "edge or daemon; omit to keep the current one").withEnum(uptimeOrigins),
        F::omit("daemon", &I::daemon, "when origin=daemon, that daemon's bare short name; omit to keep the current one"),
        F::omit("interval_seconds", &I::interval_seconds,
                "new probe interval in SECONDS (30-3600); omit to keep the current one"),
        F::omit("codes", &I::codes,
                "http only: new status-code spec; empty string accepts any parseable HTTP response; omit to keep the "
                "current one"),
        F::omit("headers", &I::headers,
                "http only: replacement header checks; pass an empty array to clear them; omit to keep the current "
                "ones"));
  }
};

// Starts with a space because uptimeUpdateTool appends it straight to kUptimeAbout.
constexpr const char* kText =
    " Changes one monitor, named by its name or numeric id; anything left out stays as it is. name, group, kind, "
    "target, origin, daemon, interval_seconds, codes and headers can change. An empty headers array clears every "
    "header check. An empty group string removes the monitor from its group, and omitting group is not the same as "
    "passing an empty string; groups exist exactly as long as some monitor names them.";

// Takes the fields one by one and, where a given value counts as a change, sets it in body and
// adds an entry to notes. The two must stay in step: notes alone decides whether there is anything
// to send, and it becomes the summary.
uptimeOut update(const call& cl, const uptimeUpdateIn& in) {
  apiclient::UptimeMonitor m = resolveUptime(cl, in.monitor);
  apiclient::UptimeMonitorInput body;
  std::vector<std::string> notes;
  auto q = [](const std::string& s) { return strs::quote(s); };

  std::string name(strs::trim(in.name));
  if (!name.empty() && name != m.Name) {
    notes.push_back(fmt::format("name {} -> {}", q(m.Name), q(name)));
    body.Name = name;
  }
  // Presence is tested first, then difference. With current group web, a given empty string yields
  // the removed note and sends an empty Group; with no current group the same input equals m.Group
  // and changes nothing.
  if (in.group) {
    std::string g(strs::trim(*in.group));
    if (g != m.Group) {
      if (m.Group.empty()) {
        notes.push_back(fmt::format("filed under group {}", q(g)));
      } else if (g.empty()) {
        notes.push_back(fmt::format("removed from group {}", q(m.Group)));
      } else {
        notes.push_back(fmt::format("group {} -> {}", q(m.Group), q(g)));
      }
      body.Group = g;
    }
  }
  std::string kind = strs::toLower(strs::trim(in.kind));
  if (!kind.empty()) {
    // The comparison uses the lower-cased value, so HTTP is accepted, while the error quotes what
    // the caller typed.
    if (kind != "http" && kind != "tcp") cl.fail(fmt::format("unknown kind {}.", q(in.kind)), "use http or tcp");
    if (kind != m.Kind) {
      notes.push_back(fmt::format("kind {} -> {}", q(m.Kind), q(kind)));
      body.Kind = kind;
    }
  }
  // Trimmed but not lower-cased, unlike kind and origin: case can matter in a URL path.
  std::string target(strs::trim(in.target));
  if (!target.empty() && target != m.Target) {
    notes.push_back(fmt::format("target {} -> {}", q(m.Target), q(target)));
    body.Target = target;
  }
  std::string origin = strs::toLower(strs::trim(in.origin));
  if (!origin.empty()) {
    if (origin != "edge" && origin != "daemon") cl.fail(fmt::format("unknown origin {}.", q(in.origin)), "use edge or daemon");
    if (origin != m.Origin) {
      notes.push_back(fmt::format("origin {} -> {}", q(m.Origin), q(origin)));
      body.Origin = origin;
    }
  }
  std::string daemon(strs::trim(in.daemon));
  if (!daemon.empty() && daemon != m.OriginDaemon) {
    notes.push_back(fmt::format("daemon {} -> {}", q(m.OriginDaemon), q(daemon)));
    body.OriginDaemon = daemon;
  }
  if (in.interval_seconds) {
    int64_t iv = *in.interval_seconds;
    // Both limits are allowed values. The schema text spells the range out as 30-3600 by hand, so
    // a change to the constants has to be repeated there.
    if (iv < uptimeMinInterval || iv > uptimeMaxInterval) {
      cl.fail(fmt::format("interval_seconds {} is out of range.", iv),
              fmt::format("pass a probe interval in SECONDS between {} and {}. Omit interval_seconds to leave it "
                          "unchanged",
                          uptimeMinInterval, uptimeMaxInterval));
    }
    if (iv != m.Interval) {
      notes.push_back(fmt::format("interval {} -> {}", humanDuration(m.Interval), humanDuration(iv)));
      body.Interval = iv;
    }
  }
  if (in.codes) {
    std::string c(strs::trim(*in.codes));
    if (c != m.Codes) {
      notes.push_back(fmt::format("codes {} -> {}", q(m.Codes), q(c)));
      body.Codes = c;
    }
  }
  // Not compared with the current checks: any array given counts as a change, so an empty one
  // gives the note "header checks -> 0" and gets past the empty-notes test below.
  if (in.headers) {
    notes.push_back(fmt::format("header checks -> {}", in.headers->size()));
    body.Headers = toHeaderAssertions(*in.headers);
  }
  // Giving only values the monitor already has ends here too. No return follows cl.fail, so the
  // code counts on it not coming back; otherwise an empty body would be sent.
  if (notes.empty()) {
    cl.fail(fmt::format("nothing to change on monitor {}: no field differing from the current values was given.",
                        q(m.Name)),
            "pass at least one of name, group, kind, target, origin, daemon, interval_seconds, codes or headers with a "
            "new value");
  }
  // Addressed by m.ID, so a rename in the same body cannot affect which monitor is meant.
  apiclient::UptimeMonitor updated =
      cl.console([&] { return apiclient::UptimeAPI(cl.api()).UpdateUptimeMonitor(cl.ctx, m.ID, body); });
  uptimeOut out;
  out.monitor = uptimeRow(updated, cl.now);
  out.summary = fmt::format("Updated monitor {}: {}.", q(m.Name), strs::join(notes, ", "));
  // The summary names the monitor as the caller knew it, but the follow-up call needs the name
  // from the response, since a rename may have replaced the old one.
  out.next_steps = {fmt::format("Call uptime_status with monitor {} after the next probe to confirm the change.",
                                q(updated.Name))};
  return out;
}

}  // namespace

const toolSpec& uptimeUpdateTool() {
  // Static because the spec is given only a pointer from c_str(): the string has to exist before t
  // and live as long.
  static const std::string text = std::string(kUptimeAbout) + kText;
  static const toolSpec t = bindTool<uptimeUpdateIn, uptimeOut>({.name = "uptime_update",
                                                                 .title = "Change an uptime monitor",
                                                                 .hints = hint::idempotent,
                                                                 .scope = "uptime:manage",
                                                                 .text = text.c_str()},
                                                                update);
  return t;
}

}  // namespace mcpserver
