// signal_resolve: closes a signal; idempotent and not destructive.
#include <fmt/core.h>

#include "signal_views.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

// Closes one signal on the Console and turns the answer into a tool result. signalResolve looks
// the given reference up with resolveSignal, sends the ID it found through cl.console, and words
// the result from the record that second call returns, not from the looked-up one. The Changed
// flag in the answer chooses the wording, so a repeat call still succeeds and reports changed as
// false. signalResolveTool binds the handler, its input and output types and its description into
// one spec.
struct signalResolveOut : Outcome {
  signalView signal;
  bool changed = false;
  static auto jsonFields() {
    using F = jsonio::Fields<signalResolveOut>;
    // The tool's own fields come first and the shared Outcome ones are joined on, giving one flat
    // list.
    return std::tuple_cat(
        std::make_tuple(F::req("signal", &signalResolveOut::signal),
                        F::req("changed", &signalResolveOut::changed,
                               "false when the signal was already resolved, in which case nothing happened and nobody "
                               "was notified")),
        outcomeFields<signalResolveOut>());
  }
};

constexpr const char* kSignalResolveText =
    "Closes a signal; the account is notified once that it recovered. This is NOT destructive and it takes no "
    "confirmation. It is idempotent: on a signal that is already resolved it changes nothing and answers changed: "
    "false, which makes it safe to call unconditionally at the end of a check. A later report of the same key reopens "
    "the same record. A signal also closes itself after its ttl of silence.";

signalResolveOut signalResolve(const call& cl, const signalRefIn& in) {
  // The caller's reference is turned into a record first because the resolve call below takes an
  // ID.
  apiclient::Signal found = resolveSignal(cl, in.signal);
  apiclient::SignalResolved r =
      cl.console([&] { return apiclient::SignalsAPI(cl.api()).ResolveSignal(cl.ctx, found.ID); });
  // This refers into r, so r has to stay alive until the result is built.
  const apiclient::Signal& s = r.Signal;
  signalResolveOut out;
  out.signal = signalRowAt(cl.now, s);
  out.changed = r.Changed;
  // Count belongs to the current episode: an episode with three reports reads "after 3
  // occurrence(s)", whatever earlier episodes saw.
  if (r.Changed) {
    out.summary = fmt::format("Resolved signal {} after {} occurrence(s). The account was notified that it recovered.",
                              strs::quote(s.Key), s.Count);
    out.next_steps = {
        fmt::format("If the condition comes back, reporting {} again reopens this same record.", strs::quote(s.Key)),
        "Call signal_list to see what is still open.",
    };
  } else {
    out.summary = fmt::format("Signal {} was already resolved. Nothing changed and nobody was notified.",
                              strs::quote(s.Key));
    out.next_steps = {fmt::format("Reporting {} again with signal_send reopens this record and notifies the account.",
                                  strs::quote(s.Key))};
  }
  return out;
}

}  // namespace

const toolSpec& signalResolveTool() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const toolSpec t = bindTool<signalRefIn, signalResolveOut>({.name = "signal_resolve",
                                                                         .title = "Close a signal",
                                                                         .hints = hint::idempotent,
                                                                         .scope = "signals",
                                                                         .text = kSignalResolveText},
                                                                        signalResolve);
  return t;
}

}  // namespace mcpserver
