// signal_list: the account's signals, open ones by default.
#include <fmt/core.h>

#include "paging.h"
#include "signal_views.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

// The Console pages signals itself; a page of ours is one of its pages, or
// the part of one that fits the byte budget.
struct signalListIn : pageArgs {
  std::string state, group, severity;
  static auto jsonFields() {
    using F = jsonio::Fields<signalListIn>;
    return std::tuple_cat(
        std::make_tuple(F::omit("state", &signalListIn::state, "open (the default), resolved, or all"),
                        F::omit("group", &signalListIn::group, "only signals filed under this display group"),
                        F::omit("severity", &signalListIn::severity,
                                "only signals at this severity: info, warning, error or critical")),
        pageArgFields<signalListIn>());
  }
};

// total keeps its own meaning here (every signal of the account), so a
// page of several adds only next_cursor.
struct signalListOut : Outcome {
  pageItems<signalView> signals;
  int64_t total = 0;
  bool more = false;
  std::string next_cursor;
  static auto jsonFields() {
    using F = jsonio::Fields<signalListOut>;
    return std::tuple_cat(
        std::make_tuple(F::req("signals", &signalListOut::signals),
                        F::req("total", &signalListOut::total,
                               "signals the account holds in EVERY state, whatever this listing filtered to"),
                        F::req("more", &signalListOut::more, "true when older signals exist beyond this page"),
                        nextCursorField<signalListOut>()),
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
  pager pg(cl, in, {{"state", state}, {"group", f.Group}, {"severity", severity}}, kMaxPageLimit);
  // A cursor names the Console page it is in (its before) and the last
  // signal given there; that page is read again and continued after it.
  const auto& from = pg.from();
  int64_t skip = from ? from->index + 1 : 0;
  f.Before = from ? from->before : 0;
  f.Limit = in.limit > 0 ? in.limit + skip : 0;
  apiclient::SignalPage page = cl.console([&] { return apiclient::SignalsAPI(cl.api()).Signals(cl.ctx, f); });
  // The Console sizes its own pages (a page never ends inside a run of
  // signals seen in the same second, so it may pass limit): only the byte
  // budget cuts one.
  orderedPage op(pg, {""}, f.Before, kMaxPageLimit);
  std::vector<const apiclient::Signal*> given;
  for (const auto& s : page.Signals) {
    if (!op.offer(0, s.ID)) continue;
    op.keep(0, jsonio::encode(signalRowAt(cl.now, s)));
    given.push_back(&s);
  }
  pageResult r = op.finish();
  if (r.next.empty() && page.NextBefore > 0) r.next = pg.cursorAt(pagePos{"", -1, "", page.NextBefore});
  size_t n = r.given;
  int64_t severe = 0;
  for (size_t i = 0; i < n; ++i) {
    if (given[i]->Severity == "error" || given[i]->Severity == "critical") ++severe;
  }
  signalListOut out;
  out.signals.json = std::move(r.items[0]);
  out.total = page.Total;
  out.more = !r.next.empty();
  out.next_cursor = r.next;
  // The Console's total counts every signal of the account, whatever the
  // filter: it is a count of what this listing covers only when the
  // listing is filtered by state alone.
  bool stateOnly = f.Group.empty() && f.Severity.empty();
  if (n == 0 && stateOnly && state == "open") {
    out.summary = fmt::format("No open signals ({} in every state).", page.Total);
    out.next_steps = {"Nothing is currently wrong. To see what has been resolved, call signal_list with state \"all\"."};
  } else if (n == 0 && stateOnly && page.Total == 0) {
    out.summary = "This account has no signals.";
    out.next_steps = {"Call signal_send with a key naming a condition to report the first one."};
  } else if (n == 0 && stateOnly && state == "resolved") {
    out.summary = fmt::format("No resolved signals ({} in every state).", page.Total);
    out.next_steps = {"Every signal this account holds is open: call signal_list to see them."};
  } else if (n == 0) {
    out.summary = fmt::format("No {}.", signalFilterPhrase(state, f, "signals"));
    out.next_steps = {state == "all" ? "Call signal_list without group or severity to see the account's other signals."
                                     : "To include every state, call signal_list with state \"all\" and the same "
                                       "group and severity."};
  } else if (stateOnly) {
    out.summary = fmt::format("{} {} signal(s), {} at error or critical severity; {} in every state.",
                              n, state, severe, page.Total);
  } else {
    out.summary = fmt::format("{} {}, {} at error or critical severity.", n,
                              signalFilterPhrase(state, f, "signal(s)"), severe);
  }
  if (n > 0) {
    out.next_steps = {"Call signal_status with a signal's key to see its full payload and history.",
                      "When a condition has cleared, call signal_resolve with its key."};
  }
  if (out.more) {
    out.next_steps.insert(out.next_steps.begin(), pageStep(cl, r, "group or severity"));
    out.warnings.push_back(
        "older signals exist beyond this page; raise limit, or narrow with group or severity, before concluding "
        "anything about the whole set.");
  }
  return out;
}

}  // namespace

const toolSpec& signalListTool() {
  static const std::string text = std::string(kSignalListText) + kPageSentence;
  static const toolSpec t = bindTool<signalListIn, signalListOut>({.name = "signal_list",
                                                                   .title = "List signals",
                                                                   .hints = hint::readOnly,
                                                                   .scope = "read or signals",
                                                                   .text = text.c_str()},
                                                                  signalList,
                                                                  pagedSchema(jsonio::inputSchema<signalListIn>(),
                                                                              "the Console's page size"));
  return t;
}

}  // namespace mcpserver
