// signals source add: mints a source and prints how a reporter posts to it.
#include <fmt/core.h>

#include "apiclient/signals.h"
#include "cli/answer.h"
#include "cli/output.h"
#include "common.h"
#include "strs/shell.h"
#include "strs/strs.h"

namespace cli {

namespace {

void run(Env& env, Options& o) {
  std::string name = signals::signalPositional(o, "source add");
  apiclient::SignalSource s = apiclient::SignalsAPI(env.api()).CreateSignalSource(env.ctx, name);
  requireAnswer({{"report_url", !s.ReportURL.empty()}});
  if (o.json) return writeJSONValue(env.out, s);
  // The Console composes the URL; the line is pasted into a shell, so a URL
  // that is not a plain http(s) one is quoted, or gets no line at all.
  std::string url = strs::pasteableURL(s.ReportURL);
  std::string text;
  if (url.empty()) {
    text = fmt::format(
        "created source {}. Its report URL is not a plain http(s) URL, so no command is printed for it:\n"
        "  {}\n\n",
        name, strs::quote(s.ReportURL));
  } else {
    text = fmt::format(
        "created source {}. Report to it with:\n\n"
        "  curl -sS -X POST -H \"X-Severity: error\" -H \"X-Title: <one line>\" \\\n"
        "    -d '{{\"detail\":\"whatever you found\"}}' \\\n"
        "    {}/<key>\n\n",
        name, url);
  }
  text +=
      "That URL is the credential: keep it out of public repositories and logs.\n"
      "It can only REPORT. It cannot list, resolve or delete anything.\n";
  writeOut(env.out, text);
}

}  // namespace

const Command& cmdSignalsSourceAdd() {
  static const Command c = command<Options>(
      {.words = {"signals", "source", "add"},
       .args = Args::Leading,
       .style = flags::Style::Tolerant,
       .json = "print the created source as JSON",
       .permanent = true,
       .help = signals::kSourcesHelp,
       .rows = {{"signals source add", {"create an ingest source and print its report URL"}}}},
      run);
  return c;
}

}  // namespace cli
