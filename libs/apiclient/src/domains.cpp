// Custom domains: the claim and binding endpoints, and the state words the
// front ends derive from a domain's raw flags.
#include "apiclient/domains.h"

#include "apiclient/call.h"
#include "apiclient/each.h"
#include "apiclient/client.h"
#include "apiclient/query.h"
#include "body.h"

namespace apiclient {

using detail::Dict;
using detail::value;

std::string Domain::State() const {
  if (!Active) return Claimed ? "verifying" : "pending_dns";
  // A failed certificate outranks the wildcard's transient states: it is
  // the one state that needs the user.
  if (CertCheckedAt != 0 && !CertOK) return "cert_invalid";
  if (IsWildcard && ProbeFails > 0) return "active_dns_grace";
  if (IsWildcard && CertCheckedAt == 0) return "active_cert_paused";
  return "active";
}

std::string Domain::Base() const {
  std::string_view d = Domain;
  if (d.substr(0, 2) == "*.") d.remove_prefix(2);
  return std::string(d);
}

bool DomainVerify::Ready() const {
  if (!Domain.Active) return false;
  if (!Domain.IsWildcard) return Cert.OK;
  return Domain.State() != "cert_invalid";
}

RemoveOpt WithForce() {
  return [](Values& q) { q.set("force", "true"); };
}

namespace {

// The answers of the binding endpoints wrap the binding.
struct bindingAnswer {
  DomainBinding Binding;
  static auto jsonFields() {
    return std::make_tuple(jsonio::Fields<bindingAnswer>::req("binding", &bindingAnswer::Binding));
  }
};

}  // namespace

std::vector<apiclient::Domain> DomainsAPI::Domains(const ctx::Context& c) const {
  return get<std::vector<apiclient::Domain>>(*c_, c, "/api/v1/domains");
}

void DomainsEach(const Client& cl, const ctx::Context& c, const std::function<void(const Domain&)>& fn) {
  getEach<Domain>(cl, c, "/api/v1/domains", fn);
}

apiclient::Domain DomainsAPI::ClaimDomainSpec(const ctx::Context& c, std::string_view domain, std::string_view target,
                                              const DomainFrontSpec& spec) const {
  Dict body{{"domain", value(std::string(domain))}};
  if (!spec.Front.empty()) body["front"] = value(spec.Front);
  if (!spec.NodeDaemon.empty()) body["node_daemon"] = value(spec.NodeDaemon);
  // On a claim an empty list means every web host, which is also what no
  // list means, so only a real list is sent.
  if (spec.Front == "global" && spec.WebHosts && !spec.WebHosts->empty()) body["web_hosts"] = value(*spec.WebHosts);
  apiclient::Domain d;
  do_(*c_, c, "POST", "/api/v1/domains", &body, &d);
  if (target.empty()) return d;
  // A wildcard has no hostname of its own, and nothing is published on a
  // name before its ownership is proven.
  if (d.IsWildcard || !d.Claimed) {
    d.PendingTarget = std::string(target);
    return d;
  }
  try {
    d.Bindings.push_back(BindDomain(c, d.Domain, target));
  } catch (const errs::Failure& f) {
    errs::raise(errs::Error::withPayload(std::make_shared<ClaimRecorded>(d, f.error().message()), f.error()));
  }
  return d;
}

DomainBinding DomainsAPI::BindDomain(const ctx::Context& c, std::string_view host, std::string_view target) const {
  Dict body{{"host", value(std::string(host))}, {"target", value(std::string(target))}};
  bindingAnswer a;
  do_(*c_, c, "POST", "/api/v1/domains/bindings", &body, &a);
  return a.Binding;
}

void DomainsAPI::UnbindDomain(const ctx::Context& c, std::string_view host) const {
  do_(*c_, c, "DELETE", query("/api/v1/domains/bindings", Values{{"host", std::string(host)}}));
}

DomainBinding DomainsAPI::SetDomainBotProtection(const ctx::Context& c, std::string_view host, bool on) const {
  Dict body{{"bot_protection", value(on)}, {"host", value(std::string(host))}};
  bindingAnswer a;
  do_(*c_, c, "PATCH", "/api/v1/domains/bindings", &body, &a);
  return a.Binding;
}

apiclient::Domain DomainsAPI::SetDomainFrontSpec(const ctx::Context& c, std::string_view domain,
                                                 const DomainFrontSpec& spec) const {
  Dict body{{"domain", value(std::string(domain))},
            {"front", value(spec.Front)},
            {"node_daemon", value(spec.NodeDaemon)}};
  // Here an empty list is a request (clear the list); no list keeps it.
  if (spec.Front == "global" && spec.WebHosts) body["web_hosts"] = value(*spec.WebHosts);
  apiclient::Domain d;
  do_(*c_, c, "PATCH", "/api/v1/domains", &body, &d);
  return d;
}

std::vector<DomainBinding> DomainsAPI::DomainBindings(const ctx::Context& c, std::string_view domain,
                                                      std::string_view target) const {
  Values q;
  if (!domain.empty()) q.set("domain", std::string(domain));
  if (!target.empty()) q.set("target", std::string(target));
  return get<std::vector<DomainBinding>>(*c_, c, query("/api/v1/domains/bindings", q));
}

DomainVerify DomainsAPI::VerifyDomain(const ctx::Context& c, std::string_view domain) const {
  Dict body{{"domain", value(std::string(domain))}};
  DomainVerify v;
  do_(*c_, c, "POST", "/api/v1/domains/verify", &body, &v);
  return v;
}

void DomainsAPI::RemoveDomain(const ctx::Context& c, std::string_view domain,
                              const std::vector<RemoveOpt>& opts) const {
  Values q{{"domain", std::string(domain)}};
  for (const RemoveOpt& o : opts) o(q);
  do_(*c_, c, "DELETE", query("/api/v1/domains", q));
}

}  // namespace apiclient
