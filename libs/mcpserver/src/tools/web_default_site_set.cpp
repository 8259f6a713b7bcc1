// web_default_site_set: what every web server of the account answers for a
// hostname it does not serve.
#include <fmt/core.h>

#include <algorithm>

#include "apiclient/publishing.h"
#include "publish.h"
#include "strs/strs.h"
#include "tool.h"
#include "views.h"

namespace mcpserver {

namespace {

// All three fields are always accepted together; which of url and html matters depends on mode.
// The schema's enum comes from webDefaultModes, the same list the handler checks against, so a new
// mode has to be added there to pass both.
struct defaultSiteSetIn {
  std::string mode, url, html;
  static auto jsonFields() {
    using F = jsonio::Fields<defaultSiteSetIn>;
    return std::make_tuple(
        F::req("mode", &defaultSiteSetIn::mode, "refuse, page, 404, redirect or custom").withEnum(webDefaultModes),
        F::omit("url", &defaultSiteSetIn::url, "redirect only: the absolute http(s) URL visitors are sent to"),
        F::omit("html", &defaultSiteSetIn::html, "custom only: the HTML to serve, at most 64 KiB"));
  }
};

constexpr const char* kDefaultSiteSetText =
    "Sets what the account's web servers answer for a hostname they do NOT serve (see web_default_site_get for the "
    "modes). \"redirect\" needs url, an absolute http(s) URL; \"custom\" takes html (at most 64 KiB, inline styles "
    "allowed, scripts blocked). Anything but \"refuse\" is served on :443 with a self-signed fallback certificate, so "
    "browsers warn on an unknown name, as a home-server reverse proxy's default site does. The setting is pushed to "
    "every web server at once.";

webDefaultSiteOut defaultSiteSet(const call& cl, const defaultSiteSetIn& in) {
  // Normalised before the lookup, so " Redirect " is accepted as "redirect", and the normalised
  // form is also what gets sent.
  std::string mode = strs::toLower(strs::trim(in.mode));
  if (std::find(webDefaultModes.begin(), webDefaultModes.end(), mode) == webDefaultModes.end()) {
    // Quotes the caller's original text, not the lowered one, so the message shows exactly what
    // was passed.
    cl.fail(fmt::format("unknown mode {}.", strs::quote(in.mode)), "use one of: " + strs::join(webDefaultModes, ", "));
  }
  std::string url(strs::trim(in.url));
  // Only a missing url is caught here, after trimming, so a url of spaces counts as missing. Its
  // form is not examined before the request.
  if (mode == "redirect" && url.empty()) {
    cl.fail("redirect needs a url.", "pass \"url\": an absolute http(s) URL, for example https://example.com/");
  }
  // Sends all three values whatever the mode is. The html goes through untrimmed, as whitespace
  // belongs to the page.
  apiclient::WebDefaultSite stored = cl.console(
      [&] { return apiclient::PublishingAPI(cl.api()).SetWebDefaultSite(cl.ctx, {mode, url, in.html}); });
  // The answer is built from what the Console returned, not from the input, so the summary and the
  // warning below describe the stored mode.
  webDefaultSiteOut out = webDefaultSiteOf(stored);
  out.summary = fmt::format("The default site is now {} on every web server of this account.", strs::quote(out.mode));
  // Under "refuse" the handshake fails and no fallback certificate is shown, so the browser
  // warning applies to the other modes only.
  if (out.mode != "refuse") {
    out.warnings = {
        "An unknown hostname on :443 now gets a self-signed fallback certificate: browsers show a warning before the "
        "default site. That is expected."};
  }
  out.next_steps = {
      "Open any unbound label under one of your wildcard domains fronted by your web servers to see it."};
  return out;
}

}  // namespace

const toolSpec& webDefaultSiteSetTool() {
  // Marked idempotent because the call replaces the whole setting: sending the same mode, url and
  // html again asks for the same state.
  static const toolSpec t = bindTool<defaultSiteSetIn, webDefaultSiteOut>({.name = "web_default_site_set",
                                                                           .title = "Set the web servers' default site",
                                                                           .hints = hint::idempotent,
                                                                           .scope = "hosts:manage",
                                                                           .text = kDefaultSiteSetText},
                                                                          defaultSiteSet);
  return t;
}

}  // namespace mcpserver
