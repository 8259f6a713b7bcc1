// gateway default-site [set]: what the account's web servers answer for
// hostnames they do not serve.
#include <fmt/core.h>

#include "apiclient/publishing.h"
#include "cli/answer.h"
#include "cli/command.h"
#include "cli/output.h"
#include "fsys/fsys.h"

namespace cli {

namespace {

// Shared by show and set. The first line is the same for all modes; custom, refuse and redirect
// add a line of their own, and a mode not named here falls through without one, so a new mode
// still prints its name.
void printDefaultSite(std::ostream& out, const apiclient::WebDefaultSite& s) {
  std::string text = fmt::format("default site: {}\n", cellText(s.Mode));
  if (s.Mode == "custom") {
    // The size stands in for the content, which could be a whole page of HTML.
    text += fmt::format("custom html:  {} bytes\n", s.HTML.size());
  } else if (s.Mode == "refuse") {
    text += "unknown hostnames fail the TLS handshake; :80 redirects to https\n";
  } else if (s.Mode == "redirect") {
    text += fmt::format("redirects to: {}\n", cellText(s.URL));
  }
  // With refuse the handshake fails and no page is served, and an empty mode says nothing about
  // what is served, so neither gets this note. Mode 404, for example, prints "default site: 404"
  // and then the note.
  if (s.Mode != "refuse" && !s.Mode.empty()) {
    text += "served by every web server on this account; on :443 with a self-signed fallback certificate (browsers warn)\n";
  }
  writeOut(out, text);
}

void show(Env& env, Options& o) {
  // Leftover words are refused instead of ignored, so a mistyped subcommand gets the usage line
  // and not an answer that looks like success.
  if (!o.args.empty()) errs::raise("usage: gateway default-site [set -mode M [-url U] [-html FILE]]");
  apiclient::WebDefaultSite site = apiclient::InventoryAPI(env.api()).WebDefaultSite(env.ctx);
  // The JSON is the record as fetched, HTML text included, where the lines give just its size.
  if (o.json) return writeJSONValue(env.out, site);
  printDefaultSite(env.out, site);
}

// The three fields start empty, and set takes an empty string to mean that the flag was not given.
struct SetOpts : Options {
  std::string mode, url, htmlFile;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&mode, "mode", "", "refuse | page | 404 | redirect | custom");
    fs.stringVar(&url, "url", "", "redirect: the absolute http(s) URL to send visitors to");
    fs.stringVar(&htmlFile, "html", "", "custom: a file with the HTML to serve");
  }
};

void set(Env& env, SetOpts& o) {
  // Checks presence alone; the word itself goes to the Console as typed.
  if (o.mode.empty()) errs::raise("-mode is required (refuse | page | 404 | redirect | custom)");
  apiclient::WebDefaultSite site{o.mode, o.url, ""};
  if (!o.htmlFile.empty()) {
    try {
      // The file is read before the request is made, so an unreadable file changes nothing on the
      // account.
      site.HTML = fsys::readFile(o.htmlFile);
    } catch (const errs::Failure& f) {
      // Names the flag in the error, so the user can tell a bad file from a failed request.
      errs::raise(errs::Wrap("-html", f.error()));
    }
  }
  apiclient::WebDefaultSite stored = apiclient::PublishingAPI(env.api()).SetWebDefaultSite(env.ctx, site);
  // Has to come before the print: printDefaultSite takes an empty mode without complaint. What
  // gets printed is the Console's answer, not the values that were sent.
  requireAnswer({{"mode", !stored.Mode.empty()}});
  printDefaultSite(env.out, stored);
}

}  // namespace

const Command& cmdGatewayDefaultSite() {
  static const Command c =
      command<Options>({.words = {"gateway", "default-site"},
                        .args = Args::Raw,
                        .json = "print the machine-readable default site instead of the lines",
                        .rows = {{"gateway default-site",
                                  {"show what unknown hostnames get; default-site set changes it",
                                   "(set -mode refuse|page|404|redirect|custom [-url URL] [-html FILE])"}}}},
                       show);
  return c;
}

const Command& cmdGatewayDefaultSiteSet() {
  static const Command c = command<SetOpts>({.words = {"gateway", "default-site", "set"},
                                             .complete = {{"-mode", "refuse|page|404|redirect|custom"}}}, set);
  return c;
}

}  // namespace cli
