// web_default_site_get: what the account's web servers answer for a
// hostname they do not serve.
#include <fmt/core.h>

#include "apiclient/inventory.h"
#include "strs/strs.h"
#include "tool.h"
#include "views.h"

namespace mcpserver {

namespace {

// The tool takes no arguments; bindTool is still given an input type, and the empty tuple gives it
// no fields.
struct noArgs {
  static auto jsonFields() { return std::make_tuple(); }
};

constexpr const char* kDefaultSiteGetText =
    "Reads what the account's web servers (gateway hosts with the web option) answer for a hostname they do NOT "
    "serve: \"refuse\" (the TLS handshake fails and :80 redirects to https; the default), \"page\" (a fixed Halvane "
    "page), \"404\", \"redirect\" (308 to url) or \"custom\" (the account's own HTML). The setting is account-wide.";

// Reads the setting and changes nothing, in line with the readOnly hint below. The request runs
// inside cl.console, as in the set tool.
webDefaultSiteOut defaultSiteGet(const call& cl, const noArgs&) {
  apiclient::WebDefaultSite site =
      cl.console([&] { return apiclient::InventoryAPI(cl.api()).WebDefaultSite(cl.ctx); });
  // The view carries the size of the HTML instead of the HTML: a custom page of 2048 bytes comes
  // back as html_bytes 2048, which keeps the result short however large the page is.
  webDefaultSiteOut out = webDefaultSiteOf(site);
  out.summary = fmt::format("The default site is {}.", strs::quote(out.mode));
  out.next_steps = {"To change it, call web_default_site_set with a mode."};
  return out;
}

}  // namespace

const toolSpec& webDefaultSiteGetTool() {
  // One spec for the whole process, created when first asked for; later calls return the same
  // object.
  static const toolSpec t = bindTool<noArgs, webDefaultSiteOut>({.name = "web_default_site_get",
                                                                 .title = "Read the web servers' default site",
                                                                 .hints = hint::readOnly,
                                                                 .scope = "read or hosts:manage",
                                                                 .text = kDefaultSiteGetText},
                                                                defaultSiteGet);
  return t;
}

}  // namespace mcpserver
