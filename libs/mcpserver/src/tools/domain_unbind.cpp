// domain_unbind: stops one hostname serving, behind the confirm interlock.
#include <fmt/core.h>

#include "apiclient/domains.h"
#include "names/hosts.h"
#include "tool.h"

namespace mcpserver {

namespace {

// Takes a single hostname off the air and leaves its domain claimed. domainUnbind normalises the
// host, rejects an empty one, goes through the confirm gate and then makes one UnbindDomain call.
// The answer is put together from the normalised host, as the call's result is not used.
struct domainUnbindIn {
  std::string host;
  // False by default, so consent has to be given explicitly.
  bool confirm = false;
  static auto jsonFields() {
    using F = jsonio::Fields<domainUnbindIn>;
    return std::make_tuple(
        F::req("host", &domainUnbindIn::host, "the hostname to stop serving, from a domain_list binding"),
        F::req("confirm", &domainUnbindIn::confirm,
               "must be true; false returns what would stop serving without doing it"));
  }
};

constexpr const char* kText =
    "Stop ONE hostname serving. The domain, the app and every other hostname are untouched, and the hostname can be "
    "published again with domain_bind at any time. Pass a binding's unbind_args from domain_list verbatim; confirm "
    "must be true. To move a hostname to another app, call domain_bind instead: it re-points in place with no dark "
    "window.";

// Unlike removing a domain, this sends no force option and touches one name only.
simpleOut domainUnbind(const call& cl, const domainUnbindIn& in) {
  // Uses NormalizeHost, not the domain input helper used by the domain-wide tools, because the
  // argument is one hostname and not a claim.
  std::string host = names::NormalizeHost(in.host);
  if (host.empty()) cl.fail("host is required.", "call domain_list and pass a binding's unbind_args object verbatim");
  confirmGate(cl, in.confirm,
              fmt::format("confirm was false, so nothing changed. This would stop {} serving.", "https://" + host));
  cl.console([&] { apiclient::DomainsAPI(cl.api()).UnbindDomain(cl.ctx, host); });
  simpleOut out;
  out.removed = host;
  out.summary = host + " no longer serves. The domain is still the user's.";
  // Points to domain_bind because the claim survives: publishing again needs no new proof of
  // ownership.
  out.next_steps = {
      "To publish it again, call domain_bind with the same host and an app target; nothing has to be re-claimed or "
      "re-verified."};
  return out;
}

}  // namespace

const toolSpec& domainUnbindTool() {
  // A function-local static, so the binding is done on first use and later calls return the same
  // object.
  static const toolSpec t = bindTool<domainUnbindIn, simpleOut>({.name = "domain_unbind",
                                                                 .title = "Stop one hostname serving",
                                                                 .hints = hint::destructive | hint::idempotent,
                                                                 .scope = "services:manage",
                                                                 .text = kText},
                                                                domainUnbind);
  return t;
}

}  // namespace mcpserver
