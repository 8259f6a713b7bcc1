// signal_source_create: mints a write-only reporting URL for one reporter.
#include <fmt/core.h>

#include "signal_views.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

// Mints a named reporting URL and returns it with instructions for installing it. sourceCreate
// trims the name, creates the source on the Console, and converts the answer with
// signalSourceViewOf into the view that carries report_url and curl_snippet. Those two fields then
// steer the rest: the snippet decides which usage step is given, and the URL is examined for
// reachability warnings. Since the result holds a live credential, a warning about it is always
// attached.
struct sourceCreateIn {
  std::string name;
  static auto jsonFields() {
    // A single required field needs no alias for the Fields type, but it is still wrapped in a
    // tuple because that is the shape jsonFields returns.
    return std::make_tuple(jsonio::Fields<sourceCreateIn>::req(
        "name", &sourceCreateIn::name,
        "label for the reporter, lowercase letters, digits, hyphens and underscores, 1-64 chars, for example 'w4' or "
        "'edge-fw'. It is shown on every signal this source reports"));
  }
};

struct sourceCreateOut : Outcome {
  signalSourceView source;
  static auto jsonFields() {
    using F = jsonio::Fields<sourceCreateOut>;
    return std::tuple_cat(std::make_tuple(F::req("source", &sourceCreateOut::source)), outcomeFields<sourceCreateOut>());
  }
};

constexpr const char* kSourceCreateText =
    "Mints a reporting URL for signals: what a cron job, log watcher, firewall or appliance uses instead of an API "
    "token. The URL is a credential and belongs in the job's secret store. It is write-only: it can report an "
    "occurrence and nothing else (no listing, resolving, retuning or deleting). Report by POSTing to "
    "\"<report_url>/<key>\", with the key rule of signal_send (the key names the condition and stays the same on every "
    "report); the headers \"X-Severity\" and \"X-Title\" set severity and title, and a JSON body carries the rest, "
    "such as a detail. THE RESULT CONTAINS THE SECRET; later it can be recovered only by listing sources with "
    "signal_source_list. There is no rotation: revoke the source and mint another. Name the source after the machine "
    "or the job that reports. Sources need a scope of their own, separate from \"signals\", because listing "
    "sources hands out live credentials, which a token that only reads or reports signals has no business seeing.";

sourceCreateOut sourceCreate(const call& cl, const sourceCreateIn& in) {
  // This trimmed copy is used for the emptiness test, the request and the summary, so " w4 " is
  // created and reported as "w4".
  std::string name(strs::trim(in.name));
  // Emptiness is the one rule tested here; the allowed characters and the length in the field text
  // are not checked in this function.
  if (name.empty()) {
    cl.fail("name is required.",
            "pass a label for the reporter, for example 'w4' or 'edge-fw'; it appears on every signal this source "
            "files");
  }
  apiclient::SignalSource s =
      cl.console([&] { return apiclient::SignalsAPI(cl.api()).CreateSignalSource(cl.ctx, name); });
  sourceCreateOut out;
  // The view has to be filled before the next steps and the reachability check, which both read
  // from it.
  out.source = signalSourceViewOf(cl, s);
  // The name fills two placeholders, once as the source created and once as the identity that
  // reports will carry.
  out.summary = fmt::format(
      "Created signal source {}. Its reporting URL is the credential: anyone holding it can report as {}.",
      strs::quote(name), strs::quote(name));
  // The second step depends on curl_snippet. An empty snippet means the URL is not plain http(s),
  // so the step explains that instead of ending in an empty command. The other branch is a
  // std::string, which makes the whole conditional one, so the two branches can differ in type.
  out.next_steps = {
      "Install report_url on the reporting machine as a secret (an env var from its secret store, a 0600 file), not "
      "inline in a script that is committed.",
      out.source.curl_snippet.empty()
          ? "The Console answered a report_url that is not a plain http(s) URL, so no command is given for it; check it "
            "with whoever operates the Console before installing it anywhere."
          : "Report a condition with: " + out.source.curl_snippet,
      "Keep the key stable across reports of the same condition; put anything that varies per occurrence in the JSON "
      "body.",
      "Call signal_list to confirm the first report landed.",
  };
  // The listing hands the same URL out again, so the warning says so
  // rather than promising it is shown only once.
  out.warnings.push_back(
      "The result above contains a live credential. signal_source_list shows it again to anyone whose token has the "
      "signals:sources scope, and it cannot be rotated: to replace it, call signal_source_delete and mint another.");
  // Appended after the credential warning, so that one stays first. The strings are moved out
  // because the returned list is not used again; the loop keeps that list alive until it ends.
  for (std::string& w : reachabilityWarnings("the reporting URL", out.source.report_url)) out.warnings.push_back(std::move(w));
  return out;
}

}  // namespace

const toolSpec& signalSourceCreateTool() {
  // Scoped to signals:sources, not signals, because the result exposes a credential. No hint is
  // set, as the call creates something and is not declared repeatable.
  static const toolSpec t = bindTool<sourceCreateIn, sourceCreateOut>({.name = "signal_source_create",
                                                                       .title = "Mint a reporting URL for signals",
                                                                       .hints = hint::none,
                                                                       .scope = "signals:sources",
                                                                       .text = kSourceCreateText},
                                                                      sourceCreate);
  return t;
}

}  // namespace mcpserver
