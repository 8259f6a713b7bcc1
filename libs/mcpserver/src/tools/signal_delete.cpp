// signal_delete: removes a signal and its history for good, behind the
// confirm interlock. No API-token scope covers it.
#include <fmt/core.h>

#include "signal_views.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

// Looks the signal up, passes the confirm gate, then deletes the record by its ID. The lookup
// comes first because the refusal text names the signal's key and counts, so an unconfirmed call
// still reads from the Console and an unresolvable reference is reported before confirm is
// considered.
struct signalDeleteIn {
  std::string signal;
  bool confirm = false;
  static auto jsonFields() {
    using F = jsonio::Fields<signalDeleteIn>;
    return std::make_tuple(
        F::req("signal", &signalDeleteIn::signal, kSignalRefText),
        F::req("confirm", &signalDeleteIn::confirm,
               "must be true; false returns what would be deleted without deleting it"));
  }
};

constexpr const char* kSignalDeleteText =
    "Permanently deletes a signal and its entire history; this is irreversible. You must pass confirm: true. It is "
    "almost never what is wanted: to close a signal, call signal_resolve, which keeps the record and its history and "
    "lets a later report reopen it. Deleting needs a session or operator credential, and no API token scope covers "
    "it, so this fails for a server that authenticates with an API token.";

simpleOut signalDelete(const call& cl, const signalDeleteIn& in) {
  apiclient::Signal s = resolveSignal(cl, in.signal);
  // Built before the delete, from the record as it was read, and used in the refusal, in removed
  // and in the summary. A key disk-full with TotalCount 12 and Episode 3 gives: signal "disk-full"
  // (12 occurrence(s) over 3 episode(s)).
  std::string phrase = fmt::format("signal {} ({} occurrence(s) over {} episode(s))", strs::quote(s.Key), s.TotalCount,
                                   s.Episode);
  // With confirm false this must not return, because nothing below tests confirm again before
  // deleting. viewerRemove differs: it answers the same case with an ordinary result.
  confirmGate(cl, in.confirm,
              fmt::format("confirm was false, so nothing was deleted. This would permanently delete {} and its entire "
                          "history.",
                          phrase),
              fmt::format("to CLOSE it instead, keeping the record and its history, call signal_resolve with signal {}. "
                          "To really delete it, call again with confirm: true",
                          strs::quote(s.Key)));
  // Uses the ID of the record found above rather than in.signal, so what is deleted is the very
  // record the phrase describes.
  cl.console([&] { apiclient::SignalsAPI(cl.api()).DeleteSignal(cl.ctx, s.ID); });
  simpleOut out;
  out.removed = phrase;
  out.summary = "Deleted " + phrase + " and its history.";
  out.next_steps = {
      fmt::format("Reporting the key {} again now creates a brand new signal with no memory of this one.",
                  strs::quote(s.Key)),
      "Call signal_list to confirm it is gone.",
  };
  return out;
}

}  // namespace

const toolSpec& signalDeleteTool() {
  // scope is null because no token scope covers this tool, so code reading a toolSpec has to
  // accept a null scope.
  static const toolSpec t = bindTool<signalDeleteIn, simpleOut>({.name = "signal_delete",
                                                                 .title = "Delete a signal",
                                                                 .hints = hint::destructive | hint::idempotent,
                                                                 .scope = nullptr,
                                                                 .text = kSignalDeleteText},
                                                                signalDelete);
  return t;
}

}  // namespace mcpserver
