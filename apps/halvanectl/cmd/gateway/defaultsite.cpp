// gateway default-site: what the account's web servers answer for hostnames
// they do not know.
#include <fmt/core.h>

#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cli/output.h"
#include "cmd/commands.h"

namespace cli {

void printDefaultSite(std::ostream& out, const apiclient::WebDefaultSite& s) {
  std::string text = fmt::format("default site: {}\n", s.Mode);
  if (s.Mode == "custom") {
    text += fmt::format("custom html:  {} bytes\n", s.HTML.size());
  } else if (s.Mode == "refuse") {
    text += "unknown hostnames fail the TLS handshake; :80 redirects to https\n";
  } else if (s.Mode == "redirect") {
    text += fmt::format("redirects to: {}\n", s.URL);
  }
  if (s.Mode != "refuse" && !s.Mode.empty()) {
    text += "served by every web server on this account; on :443 with a self-signed fallback certificate (browsers warn)\n";
  }
  writeOut(out, text);
}

void cmdGatewayDefaultSite(Invocation& inv) {
  if (!inv.args.empty() && inv.args[0] == "set") return cmdGatewayDefaultSiteSet(inv);
  if (!inv.args.empty()) errs::raise("usage: gateway default-site [set -mode M [-url U] [-html FILE]]");
  printDefaultSite(inv.io.out, inv.api().WebDefaultSite(inv.ctx));
}

}  // namespace cli
