// gateway default-site set: what the account's web servers answer for
// hostnames they do not serve.
#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cmd/commands.h"
#include "flags/flagset.h"
#include "fsys/fsys.h"

namespace cli {

// Relies on inv.args holding at least the word "set": with an empty list, begin() + 1 would
// already be past the end.
void cmdGatewayDefaultSiteSet(Invocation& inv) {
  std::vector<std::string> rest(inv.args.begin() + 1, inv.args.end());  // after "set"
  std::string mode, url, htmlFile;
  flags::FlagSet fs("gateway default-site set", flags::Style::Plain, &inv.io.err);
  fs.stringVar(&mode, "mode", "", "refuse | page | 404 | redirect | custom");
  fs.stringVar(&url, "url", "", "redirect: the absolute http(s) URL to send visitors to");
  fs.stringVar(&htmlFile, "html", "", "custom: a file with the HTML to serve");
  fs.parse(rest);
  // Can be tested only after parse has filled the variables; until then mode is empty whatever the
  // user typed.
  if (mode.empty()) errs::raise("-mode is required (refuse | page | 404 | redirect | custom)");
  apiclient::WebDefaultSite site{mode, url, ""};
  // Without -html the HTML field stays empty and no file is touched.
  if (!htmlFile.empty()) {
    try {
      site.HTML = fsys::readFile(htmlFile);
    } catch (const errs::Failure& f) {
      // Puts the flag's name in front of the read error, which by itself would not say which
      // option was at fault.
      errs::raise(errs::Wrap("-html", f.error()));
    }
  }
  // Prints the record the call returns, so the user sees the stored setting and not an echo of the
  // flags.
  printDefaultSite(inv.io.out, inv.api().SetWebDefaultSite(inv.ctx, site));
}

}  // namespace cli
