// signal_status: one signal in full, with its payload and its history.
#include <fmt/core.h>

#include "signal_views.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

// Shows one signal with its payload and its state changes. signalStatus finds the record from the
// caller's reference, then fetches the detail by ID, which adds the events. The row, the history
// and the summary are all derived from that detail, with ages measured against the same cl.now so
// that they agree with each other. The signal's status picks between the open and the resolved
// wording.
struct signalStatusOut : Outcome {
  signalView signal;
  // Optional, so that a signal without a payload can leave the key out of the result instead of
  // showing an empty one.
  std::optional<std::map<std::string, jsonio::Raw>> payload;
  std::vector<signalHistoryView> history;
  static auto jsonFields() {
    using F = jsonio::Fields<signalStatusOut>;
    return std::tuple_cat(
        std::make_tuple(F::req("signal", &signalStatusOut::signal),
                        F::omit("payload", &signalStatusOut::payload, "the reporter's structured data, in full"),
                        F::req("history", &signalStatusOut::history, "state changes, most recent first")),
        outcomeFields<signalStatusOut>());
  }
};

constexpr const char* kSignalStatusText =
    "Shows one signal in full: the record, the reporter's whole payload, and its history. The history records STATE "
    "CHANGES, not occurrences: opened (the first report), reopened (a report after it had resolved, starting a new "
    "episode), resolved (closed by hand) and auto_resolved (closed after its ttl of silence). Each row snapshots the "
    "count the episode had reached at that moment. Identify the signal by its key or its id, both from signal_list.";

signalStatusOut signalStatus(const call& cl, const signalRefIn& in) {
  apiclient::Signal found = resolveSignal(cl, in.signal);
  // The lookup yields just the record; this second call is needed for the events, and its copy of
  // the record replaces the looked-up one below.
  apiclient::SignalDetail d = cl.console([&] { return apiclient::SignalsAPI(cl.api()).Signal(cl.ctx, found.ID); });
  const apiclient::Signal& s = d.Signal;
  signalStatusOut out;
  out.signal = signalRowAt(cl.now, s);
  out.payload = payloadObject(s.Payload);
  // Rows keep the order in which the Console delivered them; nothing sorts them here, so the "most
  // recent first" of the field text depends on that order. Each row gives the time stamp both raw
  // and as an age.
  for (const auto& e : d.Events) out.history.push_back({e.TS, humanAgo(e.TS, cl.now), e.Kind, e.Episode, e.Count});
  // Any status other than "open" takes the resolved wording, so a further status would need its
  // own branch.
  if (s.Status == "open") {
    // Uses Count, the figure for the current episode, next to the episode number.
    out.summary = fmt::format("Signal {} is OPEN at {} severity: {} occurrence(s) in episode {}, first seen {}.",
                              strs::quote(s.Key), s.Severity, s.Count, s.Episode, humanAgo(s.FirstSeen, cl.now));
    out.next_steps = {
        fmt::format("When the condition has cleared, call signal_resolve with signal {}.", strs::quote(s.Key)),
        fmt::format("Left alone it auto-resolves {} after the last report (ttl {}).", humanDuration(s.TTL),
                    humanDuration(s.TTL)),
    };
  } else {
    // Uses TotalCount, which spans all episodes: one of 3 reports followed by one of 4 reads "7
    // occurrence(s) over 2 episode(s)", where Count would give just the last one.
    out.summary = fmt::format("Signal {} is RESOLVED. It saw {} occurrence(s) over {} episode(s).", strs::quote(s.Key),
                              s.TotalCount, s.Episode);
    out.next_steps = {
        fmt::format("Reporting {} again reopens this same record and notifies the account.", strs::quote(s.Key)),
        "Call signal_list with state \"open\" to see what is still wrong.",
    };
  }
  return out;
}

}  // namespace

const toolSpec& signalStatusTool() {
  // Either scope is enough, since the call reads the signal without changing it.
  static const toolSpec t = bindTool<signalRefIn, signalStatusOut>({.name = "signal_status",
                                                                    .title = "Show one signal in full",
                                                                    .hints = hint::readOnly,
                                                                    .scope = "read or signals",
                                                                    .text = kSignalStatusText},
                                                                   signalStatus);
  return t;
}

}  // namespace mcpserver
