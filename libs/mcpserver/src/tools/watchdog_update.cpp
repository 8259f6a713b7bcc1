// watchdog_update: change name, period, grace or group; only what differs
// is sent.
#include <fmt/core.h>

#include <optional>

#include "strs/strs.h"
#include "tool.h"
#include "watchdog_views.h"

namespace mcpserver {

namespace {

// Input of the tool. The field types carry meaning: period, grace and group are optional, so
// absent differs from 0 or an empty string, while name is a plain string whose empty value counts
// as not given. A watchdog can therefore lose its group through this tool but never its name.
struct watchdogUpdateIn {
  std::string watchdog, name;
  std::optional<int64_t> period, grace;
  std::optional<std::string> group;
  static auto jsonFields() {
    using F = jsonio::Fields<watchdogUpdateIn>;
    using I = watchdogUpdateIn;
    return std::make_tuple(
        F::req("watchdog", &I::watchdog, kWatchdogArg), F::omit("name", &I::name, "new name; omit to keep the current one"),
        F::omit("period", &I::period, "new period in SECONDS; omit to keep the current one"),
        F::omit("grace", &I::grace,
                "new grace in SECONDS; omit to keep the current one. 0 is allowed and means alert as soon as the "
                "period lapses"),
        F::omit("group", &I::group,
                "new display group; omit to keep the current one. An empty string removes the watchdog from its group"));
  }
};

constexpr const char* kText =
    "Changes a watchdog's name, period, grace or group; omitted fields stay as they are. Shortening period below the "
    "job's real cadence causes false alarms, so read the history with watchdog_troubleshoot first when unsure. Raising "
    "grace is the fix for a job whose runtime varies; raising period the fix for a changed schedule. An empty group "
    "removes the watchdog from its group, and groups exist exactly as long as some watchdog names them. The watchdog "
    "is named by its name or numeric id.";

// Compares each given field with the stored watchdog, building two things side by side: patch,
// which holds what is sent, and notes, which holds the same changes as text. A field must enter
// both or neither, since notes alone decides whether there is anything to send and is also what
// the summary reports.
watchdogOut update(const call& cl, const watchdogUpdateIn& in) {
  apiclient::Watchdog w = resolveWatchdog(cl, in.watchdog);
  apiclient::WatchdogPatch patch;
  std::vector<std::string> notes;
  auto q = [](const std::string& s) { return strs::quote(s); };
  // Trimmed before the comparison, so a name of only spaces counts as omitted and " backup "
  // equals a stored "backup".
  std::string name(strs::trim(in.name));
  if (!name.empty() && name != w.Name) {
    notes.push_back(fmt::format("name {} -> {}", q(w.Name), q(name)));
    patch.Name = name;
  }
  if (in.period) {
    // The range check comes before the comparison, so 0 or a negative period is refused whatever
    // is stored. The lines below rely on cl.fail not returning.
    if (*in.period < 1) {
      cl.fail(fmt::format("period {} is not a number of seconds.", *in.period),
              "pass how often a successful run is expected, in SECONDS: 3600 hourly, 86400 daily, 604800 weekly. Omit "
              "period to leave it unchanged");
    }
    // An equal value is left out of the patch. With 86400 stored, passing 86400 adds nothing,
    // while 3600 sets patch.Period and adds one note.
    if (*in.period != w.Period) {
      notes.push_back(fmt::format("period {} -> {}", humanDuration(w.Period), humanDuration(*in.period)));
      patch.Period = *in.period;
    }
  }
  if (in.grace) {
    // The lower bound is 0 here and 1 for period: no slack is a valid setting, a zero-length
    // period is not.
    if (*in.grace < 0) {
      cl.fail(fmt::format("grace {} is negative.", *in.grace),
              "pass the extra slack before alerting, in SECONDS (0 alerts as soon as the period lapses). Omit grace to "
              "leave it unchanged");
    }
    if (*in.grace != w.Grace) {
      notes.push_back(fmt::format("grace {} -> {}", humanDuration(w.Grace), humanDuration(*in.grace)));
      patch.Grace = *in.grace;
    }
  }
  // Tests presence, not content: an empty string is a real request to leave the group. If the
  // watchdog has no group either, the two are equal and nothing is recorded.
  if (in.group) {
    std::string g(strs::trim(*in.group));
    if (g != w.Group) {
      // Only the wording differs between the three cases. From "db" to "" reads as removed, from
      // "db" to "web" as a move, and from "" to "web" as filed; the patch gets the new value each
      // time, empty included.
      if (g.empty()) {
        notes.push_back(fmt::format("removed from group {}", q(w.Group)));
      } else if (!w.Group.empty()) {
        notes.push_back(fmt::format("group {} -> {}", q(w.Group), q(g)));
      } else {
        notes.push_back(fmt::format("filed under group {}", q(g)));
      }
      patch.Group = g;
    }
  }
  // Reached with no notes when every given value already matches, so an empty patch is never sent.
  if (notes.empty()) {
    cl.fail(fmt::format("nothing to change on watchdog {}: no name, period, grace or group differing from the current "
                        "values was given.",
                        q(w.Name)),
            "pass at least one of name, period (seconds), grace (seconds) or group with a new value");
  }
  // The update goes by the id of the resolved watchdog, so it hits the same one whether the caller
  // gave a name or a number, and also when the name itself changes.
  apiclient::Watchdog updated =
      cl.console([&] { return apiclient::WatchdogsAPI(cl.api()).UpdateWatchdog(cl.ctx, w.ID, patch); });
  watchdogOut out;
  out.watchdog = watchdogRow(cl, updated);
  // Uses the name from before the update, the one the caller knows; a rename shows up in the notes
  // as old -> new.
  out.summary = fmt::format("Updated watchdog {}: {}.", q(w.Name), strs::join(notes, ", "));
  out.next_steps = {fmt::format("It now expects a ping every {} and alerts after {} of silence.",
                                out.watchdog.expected_every, out.watchdog.alerts_after),
                    "If the job's schedule changed too, update the crontab or timer on the machine to match."};
  // Compares the stored result with the value read before the update, so a longer or unchanged
  // period gives no warning. Going from 86400 to 3600 does.
  if (updated.Period < w.Period) {
    out.warnings = {fmt::format("the period got shorter ({} -> {}). If the job does not actually run that often, this "
                                "watchdog will alert between genuine runs.",
                                humanDuration(w.Period), humanDuration(updated.Period))};
  }
  return out;
}

}  // namespace

const toolSpec& watchdogUpdateTool() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers that hold on to it.
  static const toolSpec t = bindTool<watchdogUpdateIn, watchdogOut>({.name = "watchdog_update",
                                                                     .title = "Change a watchdog's schedule",
                                                                     .hints = hint::idempotent,
                                                                     .scope = "watchdogs:manage",
                                                                     .text = kText},
                                                                    update);
  return t;
}

}  // namespace mcpserver
