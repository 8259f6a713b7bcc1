// signal_list: the account's signals, open ones by default.
#include <fmt/core.h>

#include "signal_views.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

struct signalListIn {
  std::string state, group, severity;
  int64_t limit = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<signalListIn>;
    return std::make_tuple(F::omit("state", &signalListIn::state, "open (the default), resolved, or all"),
                           F::omit("group", &signalListIn::group, "only signals filed under this display group"),
                           F::omit("severity", &signalListIn::severity,
                                   "only signals at this severity: info, warning, error or critical"),
                           F::omit("limit", &signalListIn::limit, "how many to return; omit for the Console's page size"));
  }
};

struct signalListOut : Outcome {
  std::vector<signalView> signals;
  int64_t total = 0;
  bool more = false;
  static auto jsonFields() {
    using F = jsonio::Fields<signalListOut>;
    return std::tuple_cat(
        std::make_tuple(F::req("signals", &signalListOut::signals),
                        F::req("total", &signalListOut::total,
                               "signals the account holds in EVERY state, whatever this listing filtered to"),
                        F::req("more", &signalListOut::more, "true when older signals exist beyond this page")),
        outcomeFields<signalListOut>());
  }
};

constexpr const char* kSignalListText =
    "Lists the account's signals: one record per condition, not one per report. It shows open signals only unless "
    "state says otherwise (resolved or all). count is the number of reports in the CURRENT episode; total_count "
    "covers the record's whole life. Each row carries a one-line payload_preview; call signal_status for one "
    "signal's full payload and history. group is absent when a signal is ungrouped.";

// "open critical signals in group \"storage\"": what a filtered listing
// holds, in the words of its filters.
std::string signalFilterPhrase(const std::string& state, const apiclient::SignalFilter& f, const char* noun) {
  std::string what = state == "all" ? "" : state + " ";
  if (!f.Severity.empty()) what += f.Severity + " ";
  what += noun;
  if (!f.Group.empty()) what += " in group " + strs::quote(f.Group);
  return what;
}

signalListOut signalList(const call& cl, const signalListIn& in) {
  std::string state = strs::toLower(strs::trim(in.state));
  if (state.empty()) state = "open";
  if (!isSignalState(state)) cl.fail(fmt::format("unknown state {}.", strs::quote(in.state)), "use open, resolved or all");
  std::string severity = strs::toLower(strs::trim(in.severity));
  if (!severity.empty() && !isSignalSeverity(severity)) {
    cl.fail(fmt::format("unknown severity {}.", strs::quote(in.severity)), "use info, warning, error or critical");
  }
  apiclient::SignalFilter f;
  f.State = state;
  f.Group = strs::trim(in.group);
  f.Severity = severity;
  f.Limit = in.limit;
  apiclient::SignalPage page = cl.console([&] { return apiclient::SignalsAPI(cl.api()).Signals(cl.ctx, f); });
  signalListOut out;
  int64_t severe = 0;
  for (const auto& s : page.Signals) {
    out.signals.push_back(signalRowAt(cl.now, s));
    if (s.Severity == "error" || s.Severity == "critical") ++severe;
  }
  out.total = page.Total;
  out.more = page.NextBefore > 0;
  // The Console's total counts every signal of the account, whatever the
  // filter: it is a count of what this listing covers only when the
  // listing is filtered by state alone.
  bool stateOnly = f.Group.empty() && f.Severity.empty();
  if (out.signals.empty() && stateOnly && state == "open") {
    out.summary = fmt::format("No open signals ({} in every state).", page.Total);
    out.next_steps = {"Nothing is currently wrong. To see what has been resolved, call signal_list with state \"all\"."};
  } else if (out.signals.empty() && stateOnly && page.Total == 0) {
    out.summary = "This account has no signals.";
    out.next_steps = {"Call signal_send with a key naming a condition to report the first one."};
  } else if (out.signals.empty() && stateOnly && state == "resolved") {
    out.summary = fmt::format("No resolved signals ({} in every state).", page.Total);
    out.next_steps = {"Every signal this account holds is open: call signal_list to see them."};
  } else if (out.signals.empty()) {
    out.summary = fmt::format("No {}.", signalFilterPhrase(state, f, "signals"));
    out.next_steps = {state == "all" ? "Call signal_list without group or severity to see the account's other signals."
                                     : "To include every state, call signal_list with state \"all\" and the same "
                                       "group and severity."};
  } else if (stateOnly) {
    out.summary = fmt::format("{} {} signal(s), {} at error or critical severity; {} in every state.",
                              out.signals.size(), state, severe, page.Total);
  } else {
    out.summary = fmt::format("{} {}, {} at error or critical severity.", out.signals.size(),
                              signalFilterPhrase(state, f, "signal(s)"), severe);
  }
  if (!out.signals.empty()) {
    out.next_steps = {"Call signal_status with a signal's key to see its full payload and history.",
                      "When a condition has cleared, call signal_resolve with its key."};
  }
  if (out.more) {
    out.warnings.push_back(
        "older signals exist beyond this page; raise limit, or narrow with group or severity, before concluding "
        "anything about the whole set.");
  }
  return out;
}

}  // namespace

const toolSpec& signalListTool() {
  static const toolSpec t = bindTool<signalListIn, signalListOut>({.name = "signal_list",
                                                                   .title = "List signals",
                                                                   .hints = hint::readOnly,
                                                                   .scope = "read or signals",
                                                                   .text = kSignalListText},
                                                                  signalList);
  return t;
}

}  // namespace mcpserver
