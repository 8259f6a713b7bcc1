// signal_source_list: the account's reporting URLs, each a live credential.
#include <fmt/core.h>

#include "apiclient/each.h"
#include "paging.h"
#include "signal_views.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

// Lists the account's reporting URLs one page at a time and warns about those that look unfinished
// or unusable. sourceList walks every source once, offering each to an ordered page, and keeps a
// small note beside each row it encodes. After finish has settled how many rows the page really
// gives, the notes of just those rows produce the warnings. Totals are counted over the whole
// walk, so they also cover sources on other pages.
constexpr int64_t kSourcePage = 100;
// The never-reported warning names at most this many sources, so a page of
// many stays within its result's budget.
constexpr size_t kNeverNamed = 50;

struct sourceListIn : pageArgs {
  static auto jsonFields() { return pageArgFields<sourceListIn>(); }
};

struct sourceListOut : Outcome, pageKeys {
  // Holds rows already encoded as JSON text, which is why the handler assigns to its json member
  // instead of pushing views.
  pageItems<signalSourceView> sources;
  static auto jsonFields() {
    using F = jsonio::Fields<sourceListOut>;
    return std::tuple_cat(std::make_tuple(F::req("sources", &sourceListOut::sources)), pageOutFields<sourceListOut>(),
                          outcomeFields<sourceListOut>());
  }
};

// What the warnings need of a source the page may give.
struct sourceNote {
  std::string name;
  // unsafe marks a row whose URL gave no curl command for a reason other than read-only mode.
  bool never = false, unsafe = false;
};

constexpr const char* kSourceListText =
    "Lists the account's signal reporting URLs. THE RESULT CONTAINS LIVE SECRETS: every report_url is a credential. "
    "last_used_at 0 (last_used_human \"never\") means the source has not reported yet, which is the fastest way to "
    "spot an installation that was never finished; it does not mean the source is broken. It lists the reporters, not "
    "what they reported: call signal_list for that. Plain read does not cover this listing, because it prints live "
    "credentials.";

sourceListOut sourceList(const call& cl, const sourceListIn& in) {
  pager pg(cl, in, {}, kSourcePage);
  // The page has a single section, so index 0 is used for offer, keep and items throughout.
  orderedPage page(pg, {""});
  std::vector<sourceNote> notes;
  int64_t neverAll = 0;
  cl.console([&] {
    apiclient::SignalSourcesEach(cl.api(), cl.ctx, [&](const apiclient::SignalSource& s) {
      // Counted before the page can turn the source down, so the figure covers the whole account
      // and not just this page.
      if (s.LastUsedAt == 0) ++neverAll;
      // Sources the page does not want are skipped before their view is built and encoded.
      if (!page.offer(0, s.Name)) return;
      signalSourceView v = signalSourceViewOf(cl, s);
      // Pushed once for each keep, in the same order, so that notes[i] describes row i. In
      // read-only mode the URLs are withheld, so an empty snippet there says nothing about the URL
      // and must not set unsafe.
      notes.push_back({s.Name, s.LastUsedAt == 0, v.curl_snippet.empty() && !cl.s.readOnly()});
      page.keep(0, jsonio::encode(v));
    });
  });
  // Has to follow the complete walk, because the rows given and the total are settled here.
  pageResult r = page.finish();
  sourceListOut out;
  out.sources.json = std::move(r.items[0]);
  out.total = r.totalKey();
  out.next_cursor = r.next;
  // Warnings speak of the sources this page gives; the page may end
  // before every source offered to it.
  std::vector<std::string> never;
  bool unsafe = false;
  // The bound is r.given, not notes.size(): if 40 rows were kept and 25 fit, notes 25 to 39 belong
  // to rows the caller does not see. The cap limits the names listed, while unsafe is still
  // gathered from every given row.
  for (size_t i = 0; i < r.given; ++i) {
    if (notes[i].never && never.size() < kNeverNamed) never.push_back(notes[i].name);
    unsafe = unsafe || notes[i].unsafe;
  }
  // Returns early so that an empty account gets no credential warning and no advice about
  // revoking.
  if (r.total == 0) {
    out.summary = "This account has no signal reporting URLs.";
    out.next_steps = {
        "Call signal_source_create to mint one for a machine that should report without holding an API token."};
    return out;
  }
  out.summary =
      (r.total == 1 ? "1 signal reporting URL." : fmt::format("{} signal reporting URLs.", r.total)) + showing(r);
  // Placed first, so that fetching the next page is the first step offered.
  if (!r.next.empty()) out.next_steps.push_back(pageStep(cl, r, ""));
  out.next_steps.insert(out.next_steps.end(), {"Call signal_list to see what these sources have reported.",
                                               "Call signal_source_delete to revoke one; the signals it filed are kept."});
  if (cl.s.readOnly()) {
    out.next_steps.push_back(
        "The reporting URLs are withheld in read-only mode; the user sees them in the Console web UI.");
  } else {
    out.warnings.push_back(
        "Every row above carries a live reporting URL, which is a credential. Do not repeat them where they will be "
        "stored.");
  }
  if (!never.empty()) {
    std::string others;
    // The remainder covers names over the cap as well as sources on other pages. With 10
    // never-reported sources and 3 named here, the text adds "(and 7 more)"; with none left over,
    // others stays empty. The cast keeps the subtraction signed.
    if (auto rest = neverAll - static_cast<int64_t>(never.size()); rest > 0) {
      others = fmt::format(" (and {} more)", rest);
    }
    out.warnings.push_back(fmt::format(
        "never reported: {}{}. Either the URL was never installed, or the machine cannot reach the Console.",
        strs::join(never, ", "), others));
  }
  if (unsafe) {
    out.warnings.push_back(
        "a row with an empty curl_snippet has a report_url that is not a plain http(s) URL; do not paste it into a "
        "shell.");
  }
  return out;
}

}  // namespace

const toolSpec& signalSourceListTool() {
  // The spec holds a pointer into this string, so it must be static and declared before the spec.
  static const std::string text = std::string(kSourceListText) + kPageSentence;
  static const toolSpec t = bindTool<sourceListIn, sourceListOut>(
      {.name = "signal_source_list",
       .title = "List signal reporting URLs",
       .hints = hint::readOnly,
       .scope = "signals:sources",
       .text = text.c_str()},
      sourceList, pagedSchema(jsonio::inputSchema<sourceListIn>(), kSourcePage));
  return t;
}

}  // namespace mcpserver
