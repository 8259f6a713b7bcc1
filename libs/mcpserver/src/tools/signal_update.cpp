// signal_update: retunes a signal's group, severity or ttl. Changes are
// computed against the current record, and only what differs is sent.
#include <fmt/core.h>

#include "signal_views.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

// Changes the group, severity or ttl of an existing signal by comparing the request with the
// current record. signalUpdate fetches that record, then handles each field in turn, adding what
// differs to a patch and a readable line to changes. The patch is sent after every field has
// passed its check, so one bad value means that nothing is updated. The changes list serves twice:
// when empty it stops the call, otherwise it becomes the summary.
struct signalUpdateIn {
  std::string signal;
  // Optional because an empty group has a meaning of its own, removal from the group, and must
  // differ from an omitted one. Severity has no such case, so a plain string with empty for
  // "omitted" is enough.
  std::optional<std::string> group;
  std::string severity;
  std::optional<int64_t> ttl;
  static auto jsonFields() {
    using F = jsonio::Fields<signalUpdateIn>;
    return std::make_tuple(
        F::req("signal", &signalUpdateIn::signal, kSignalRefText),
        F::omit("group", &signalUpdateIn::group,
                "new display group; omit to keep the current one. An empty string removes it from its group"),
        F::omit("severity", &signalUpdateIn::severity,
                "new severity: info, warning, error or critical; omit to keep the current one"),
        F::omit("ttl", &signalUpdateIn::ttl,
                "new auto-resolve window in SECONDS (60 to 2592000); omit to keep the current one"));
  }
};

struct signalUpdateOut : Outcome {
  signalView signal;
  static auto jsonFields() {
    using F = jsonio::Fields<signalUpdateOut>;
    return std::tuple_cat(std::make_tuple(F::req("signal", &signalUpdateOut::signal)), outcomeFields<signalUpdateOut>());
  }
};

constexpr const char* kSignalUpdateText =
    "Changes a signal's group, severity or ttl; whatever is not given is left as it is. It retunes the record, not "
    "the incident: the count, the state and the time stamps stay, and raising the severity of an open signal "
    "notifies nobody. An empty group removes the signal from its group; groups exist only while some signal names "
    "them. A ttl shorter than the interval at which the condition is reported makes the signal flap between open "
    "and resolved.";

signalUpdateOut signalUpdate(const call& cl, const signalUpdateIn& in) {
  apiclient::Signal cur = resolveSignal(cl, in.signal);
  apiclient::SignalPatch patch;
  std::vector<std::string> changes;
  if (in.group) {
    std::string g(strs::trim(*in.group));
    // Compared after trimming, so a group of blanks acts as an empty one, and repeating the
    // current group adds nothing to the patch.
    if (g != cur.Group) {
      // Assigned even when g is empty, since that is how the removal reaches the Console.
      patch.Group = g;
      // The two values are known to differ here, so at most one is empty. "security" to "network"
      // reads as a change, empty to "network" as filed under a group, and "security" to empty as
      // removed from one.
      if (!cur.Group.empty() && !g.empty()) {
        changes.push_back(fmt::format("group {} -> {}", strs::quote(cur.Group), strs::quote(g)));
      } else if (cur.Group.empty()) {
        changes.push_back(fmt::format("filed under group {}", strs::quote(g)));
      } else {
        changes.push_back(fmt::format("removed from group {}", strs::quote(cur.Group)));
      }
    }
  }
  // Normalised before the comparison, so "Error" on a signal at "error" is not taken for a change.
  std::string sev = strs::toLower(strs::trim(in.severity));
  if (!sev.empty()) {
    // Validity is tested before the difference, so an unknown word is refused and not passed on as
    // a new value.
    if (!isSignalSeverity(sev)) {
      cl.fail(fmt::format("unknown severity {}.", strs::quote(in.severity)),
              "use info, warning, error or critical; omit severity to leave it unchanged");
    }
    if (sev != cur.Severity) {
      patch.Severity = sev;
      changes.push_back(fmt::format("severity {} -> {}", cur.Severity, sev));
    }
  }
  if (in.ttl) {
    // Both limits are inclusive, and the test applies to any given ttl, even one equal to the
    // current value.
    if (*in.ttl < apiclient::kSignalTTLMin || *in.ttl > apiclient::kSignalTTLMax) {
      cl.fail(fmt::format("ttl {} is out of range.", *in.ttl),
              fmt::format("pass between {} and {} seconds; omit ttl to leave it unchanged", apiclient::kSignalTTLMin,
                          apiclient::kSignalTTLMax));
    }
    if (*in.ttl != cur.TTL) {
      patch.TTL = *in.ttl;
      changes.push_back(fmt::format("ttl {} -> {}", humanDuration(cur.TTL), humanDuration(*in.ttl)));
    }
  }
  // Keeps an empty patch from being sent, for example when "warning" is given for a signal already
  // at warning. Each field above has to fill both patch and changes: one that set the patch alone
  // would be refused here when it was the only change.
  if (changes.empty()) {
    cl.fail(fmt::format("nothing to change on signal {}: no group, severity or ttl differing from the current values "
                        "was given.",
                        strs::quote(cur.Key)),
            "pass at least one of group, severity or ttl with a new value");
  }
  apiclient::Signal s =
      cl.console([&] { return apiclient::SignalsAPI(cl.api()).UpdateSignal(cl.ctx, cur.ID, patch); });
  signalUpdateOut out;
  out.signal = signalRowAt(cl.now, s);
  // The key comes from the updated record, while the old and new values were worded earlier, when
  // the previous record was still at hand.
  out.summary = fmt::format("Updated signal {}: {}.", strs::quote(s.Key), strs::join(changes, ", "));
  out.next_steps = {
      fmt::format("It now auto-resolves after {} of silence.", humanDuration(s.TTL)),
      "This changed the record only: its count, state and timestamps are unchanged and nobody was notified.",
  };
  // patch.Severity is set only if the severity really differs, so giving the current one again
  // beside a new ttl brings no warning.
  if (patch.Severity && s.Status == "open") {
    out.warnings.push_back(
        "changing the severity of an open signal notifies nobody. If this needs its own alert, report it under a "
        "different key with signal_send.");
  }
  return out;
}

}  // namespace

const toolSpec& signalUpdateTool() {
  // Marked idempotent because a repeat leaves the record as it is: if nothing else changed it in
  // between, the second call finds no difference and ends in the "nothing to change" failure.
  static const toolSpec t = bindTool<signalUpdateIn, signalUpdateOut>({.name = "signal_update",
                                                                       .title = "Retune a signal",
                                                                       .hints = hint::idempotent,
                                                                       .scope = "signals",
                                                                       .text = kSignalUpdateText},
                                                                      signalUpdate);
  return t;
}

}  // namespace mcpserver
