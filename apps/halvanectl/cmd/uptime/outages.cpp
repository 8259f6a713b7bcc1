// uptime outages: one page of a monitor's outage log, newest first.
#include <fmt/core.h>

#include <optional>

#include "cli/output.h"
#include "cli/table.h"
#include "monitor.h"
#include "strs/shell.h"
#include "timefmt/timefmt.h"

namespace cli {

namespace {

// How -json prints one incident.
struct outageJSON {
  // Member order matters: run fills this struct by position. Swapping two members of the same
  // type, such as duration_seconds and failed_checks, would still compile and put the numbers
  // under the wrong JSON names.
  int64_t start = 0;
  std::string started_at;
  // Optional so that an incident without an end time is distinct from one that ended at second 0.
  std::optional<int64_t> ended_at;
  int64_t duration_seconds = 0, failed_checks = 0;
  bool confirmed = false, ongoing = false;
  std::string detail;
  int64_t code = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<outageJSON>;
    // Ties each JSON name to its member. A new member must be added here as well as to the
    // initialiser in run, or it will not be printed.
    return std::make_tuple(F::req("start", &outageJSON::start), F::req("started_at", &outageJSON::started_at),
                           F::req("ended_at", &outageJSON::ended_at),
                           F::req("duration_seconds", &outageJSON::duration_seconds),
                           F::req("failed_checks", &outageJSON::failed_checks),
                           F::req("confirmed", &outageJSON::confirmed), F::req("ongoing", &outageJSON::ongoing),
                           F::omit("detail", &outageJSON::detail), F::omit("code", &outageJSON::code));
  }
};

struct Opts : Options {
  // Both numbers go to the Console as typed; no range is checked here.
  int64_t limit = 0, before = 0;
  void bind(flags::FlagSet& fs) {
    fs.intVar(&limit, "limit", 0, "how many incidents to return (0 = server default)");
    fs.intVar(&before, "before", 0, "pagination cursor: a previous run's next_before");
  }
};

// Prints one page per run and does not follow the cursor itself. The argument check comes first,
// then two requests: the monitor list to find the id, and the page of outages for that id.
void run(Env& env, Opts& o) {
  std::string ref = uptime::oneMonitor(env, o);
  apiclient::UptimeMonitor m = uptime::resolveUptimeMonitor(env, ref);
  auto page = apiclient::UptimeAPI(env.api()).UptimeOutages(env.ctx, m.ID, o.before, o.limit);
  // This branch returns before the summary is looked at, so -json writes an array of the page's
  // incidents even when there are none.
  if (o.json) {
    std::vector<outageJSON> out;
    for (const auto& x : page.Outages) {
      // The start is given twice, as unix seconds and as RFC 3339 text, both from x.Start.
      out.push_back({x.Start, timefmt::formatRFC3339(x.Start), x.EndedAt, x.Duration, x.Checks, x.Confirmed,
                     x.Ongoing, x.Detail, x.Code});
    }
    return writeJSONValue(env.out, out);
  }
  // A summary that counts less than this page lists is not the log's, and
  // one page cannot stand in for it when older pages may hold more: the
  // incidents are shown, the totals are not.
  const apiclient::UptimeOutageSummary& sum = page.Summary;
  bool covers = apiclient::summaryCoversPage(page);
  // A total of zero is believed only if the summary agrees with the page. Without covers, a zero
  // total beside listed incidents would wrongly claim a clean record.
  if (covers && sum.Total == 0) {
    writeOut(env.out, fmt::format("{} has recorded no failed checks.\n", ref));
    return;
  }
  Table tab(env.out, "START\tWHEN (UTC)\tDURATION\tCHECKS\tSTATUS\tREASON");
  for (const auto& x : page.Outages) {
    // The two flags are independent: a run still going but too short to alert reads "blip,
    // ongoing", and a longer one "confirmed, ongoing".
    std::string status = x.Confirmed ? "confirmed" : "blip";
    if (x.Ongoing) status += ", ongoing";
    // The first column is raw seconds for pasting, the second the same moment in readable UTC.
    // orDash keeps the REASON cell from being blank when no detail was recorded.
    tab.row({std::to_string(x.Start), timefmt::utcDateTime(x.Start), humanInterval(x.Duration),
             std::to_string(x.Checks), status, orDash(x.Detail)});
  }
  // Flushed before the closing text is written to the same stream, so the rows stay above the
  // totals.
  tab.flush();
  std::string text;
  if (covers) {
    // Incidents that were not confirmed are blips: a total of 7 with 2 confirmed gives 5.
    int64_t blips = sum.Total - sum.Confirmed;
    text = fmt::format("\n{} incident(s): {} confirmed, {} blip(s); {} failed checks, {} down in total.\n", sum.Total,
                       sum.Confirmed, blips, sum.Checks, humanInterval(sum.Downtime));
    // Added only if there were incidents and none was confirmed. With 4 incidents and 0 confirmed
    // the sentence appears; with 1 of the 4 confirmed it would be untrue and is left out.
    if (blips > 0 && sum.Confirmed == 0) {
      text += fmt::format("No incident reached {} consecutive failures, so none of them alerted.\n",
                          page.ConfirmThreshold);
    }
  } else {
    // Counted from the listed incidents, so these numbers match the table above. The summary's own
    // figures are printed beside them to show the disagreement.
    apiclient::UptimePageCount n = apiclient::pageCount(page);
    text = fmt::format(
        "\nThis page lists {} incident(s): {} confirmed, {} blip(s). The Console's summary ({} incident(s), {} "
        "confirmed) disagrees with it, so no totals are shown.\n",
        n.Incidents, n.Confirmed, n.Incidents - n.Confirmed, sum.Total, sum.Confirmed);
  }
  // A cursor of 0 or less means there is no older page to offer. ref is quoted for the shell, so a
  // monitor name with spaces can be pasted back as one argument.
  if (page.NextBefore > 0) {
    text += fmt::format("More: halvanectl uptime outages {} -before {}\n", strs::shellWord(ref), page.NextBefore);
  }
  writeOut(env.out, text);
}

}  // namespace

// Args::Leading goes with the <monitor> word that run reads through oneMonitor. The object is
// built on the first call and reused after that.
const Command& cmdUptimeOutages() {
  static const Command c =
      command<Opts>({.words = {"uptime", "outages"},
                     .args = Args::Leading,
                     .style = flags::Style::Tolerant,
                     .json = "print the machine-readable array instead of the table",
                     .permanent = true,
                     .help = "usage: {0} uptime outages <monitor> [-limit N] [-before UNIX] [-json]\n"
                             "\n"
                             "List a monitor's recorded outages, newest first. <monitor> is the name or the\n"
                             "numeric id from '{0} uptime list'.\n"
                             "\n"
                             "An incident is a run of consecutive failed checks. CONFIRMED means the run was\n"
                             "long enough to fire the down alert; a shorter run is a blip that lowered\n"
                             "uptime% without notifying anyone, which is the usual reason a monitor sits\n"
                             "below 100% with no alert in your inbox.\n"
                             "\n"
                             "START is unix seconds so it pastes straight into a metrics query; -json emits\n"
                             "the full records including the failure reason.\n"
                             "\n",
                     .rows = {{"uptime outages", {"show a monitor's recorded outages"}}},
                     .complete = {{"1", "monitors"}}},
                    run);
  return c;
}

}  // namespace cli
