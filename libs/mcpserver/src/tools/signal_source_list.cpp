// signal_source_list: the account's reporting URLs, each a live credential.
#include <fmt/core.h>

#include "signal_views.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

struct sourceListIn {
  static auto jsonFields() { return std::make_tuple(); }
};

struct sourceListOut : Outcome {
  std::vector<signalSourceView> sources;
  static auto jsonFields() {
    using F = jsonio::Fields<sourceListOut>;
    return std::tuple_cat(std::make_tuple(F::req("sources", &sourceListOut::sources)), outcomeFields<sourceListOut>());
  }
};

constexpr const char* kSourceListText =
    "Lists the account's signal reporting URLs. THE RESULT CONTAINS LIVE SECRETS: every report_url is a credential. "
    "last_used_at 0 (last_used_human \"never\") means the source has not reported yet, which is the fastest way to "
    "spot an installation that was never finished; it does not mean the source is broken. It lists the reporters, not "
    "what they reported: call signal_list for that. Plain read does not cover this listing, because it prints live "
    "credentials.";

sourceListOut sourceList(const call& cl, const sourceListIn&) {
  std::vector<apiclient::SignalSource> sources =
      cl.console([&] { return apiclient::SignalsAPI(cl.api()).SignalSources(cl.ctx); });
  sourceListOut out;
  std::vector<std::string> never;
  bool unsafe = false;
  for (const auto& s : sources) {
    out.sources.push_back(signalSourceViewOf(cl, s));
    if (s.LastUsedAt == 0) never.push_back(s.Name);
    unsafe = unsafe || (out.sources.back().curl_snippet.empty() && !cl.s.readOnly());
  }
  if (out.sources.empty()) {
    out.summary = "This account has no signal reporting URLs.";
    out.next_steps = {
        "Call signal_source_create to mint one for a machine that should report without holding an API token."};
    return out;
  }
  out.summary = out.sources.size() == 1 ? "1 signal reporting URL."
                                        : fmt::format("{} signal reporting URLs.", out.sources.size());
  out.next_steps = {"Call signal_list to see what these sources have reported.",
                    "Call signal_source_delete to revoke one; the signals it filed are kept."};
  if (cl.s.readOnly()) {
    out.next_steps.push_back(
        "The reporting URLs are withheld in read-only mode; the user sees them in the Console web UI.");
  } else {
    out.warnings.push_back(
        "Every row above carries a live reporting URL, which is a credential. Do not repeat them where they will be "
        "stored.");
  }
  if (!never.empty()) {
    out.warnings.push_back(fmt::format(
        "never reported: {}. Either the URL was never installed, or the machine cannot reach the Console.",
        strs::join(never, ", ")));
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
  static const toolSpec t = bindTool<sourceListIn, sourceListOut>({.name = "signal_source_list",
                                                                   .title = "List signal reporting URLs",
                                                                   .hints = hint::readOnly,
                                                                   .scope = "signals:sources",
                                                                   .text = kSourceListText},
                                                                  sourceList);
  return t;
}

}  // namespace mcpserver
