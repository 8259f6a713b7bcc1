// Custom domains: claims (an exact hostname, or a one-label wildcard
// "*.zone"), the checks that prove and activate them, and the hostnames
// published on them (bindings). Owning a name and publishing on it are two
// separate things, here as in the Console.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errs/error.h"
#include "jsonio/record.h"

namespace ctx {
class Context;
}

namespace apiclient {

class Client;
class Values;

// One DNS record the user publishes; the Console composes them all.
struct DNSRecord {
  std::string Type, Name, Value, Note;
  static auto jsonFields() {
    using F = jsonio::Fields<DNSRecord>;
    return std::make_tuple(F::req("type", &DNSRecord::Type, "record type: TXT, CNAME or A"),
                           F::req("name", &DNSRecord::Name, "the name the record goes on"),
                           F::req("value", &DNSRecord::Value, "the record's value"),
                           F::omit("note", &DNSRecord::Note, "what the record is for"));
  }
};

// One hostname published under a claim.
struct DomainBinding {
  std::string Host, Domain, Owner, Target;
  int64_t CreatedAt = 0, UpdatedAt = 0;
  std::string Front;
  bool Serving = false;
  std::string URL;
  bool BotProtection = false;
  static auto jsonFields() {
    using F = jsonio::Fields<DomainBinding>;
    return std::make_tuple(
        F::req("host", &DomainBinding::Host, "the published hostname"),
        F::req("domain", &DomainBinding::Domain, "the claim it sits under (exact name or wildcard pattern)"),
        F::req("owner", &DomainBinding::Owner, "the owning account"),
        F::req("target", &DomainBinding::Target, "the app it reaches, username/daemon/app"),
        F::req("created_at", &DomainBinding::CreatedAt, "when it was bound, Unix seconds"),
        F::omit("updated_at", &DomainBinding::UpdatedAt, "when it was last re-pointed or changed, Unix seconds"),
        F::omit("front", &DomainBinding::Front, "the front that serves it"),
        F::req("serving", &DomainBinding::Serving, "whether the routing table answers for this hostname now"),
        F::omit("url", &DomainBinding::URL, "its HTTPS address"),
        F::req("bot_protection", &DomainBinding::BotProtection,
               "whether the shared edge runs its browser check on this hostname"));
  }
};

// One claimed domain.
struct Domain {
  std::string Domain;  // exact hostname, or "*." + zone
  std::string Target;  // legacy catch-all app; empty for per-hostname bindings
  std::string Front;   // edge, node or global
  std::string NodeDaemon;
  std::vector<std::string> WebHosts;
  bool Claimed = false;
  bool Active = false;
  std::string LastError;
  int64_t CreatedAt = 0, VerifiedAt = 0;
  bool CertOK = false;
  std::string CertError;
  int64_t CertCheckedAt = 0;
  std::vector<DNSRecord> Records;
  bool IsWildcard = false;
  std::string ProbeHost;
  int64_t ProbeAt = 0;
  int64_t ProbeFails = 0;
  std::string Owner;
  std::vector<DomainBinding> Bindings;
  // Client side only, never serialised: the app a claim could not attach
  // yet (see DomainsAPI::ClaimDomainSpec).
  std::string PendingTarget;

  // One of active, active_cert_paused, active_dns_grace, cert_invalid,
  // verifying, pending_dns.
  std::string State() const;
  bool Serving() const { return Active; }
  // Something is published on the domain: bindings or a legacy target.
  bool Attached() const { return !Bindings.empty() || !Target.empty(); }
  // The name without one leading "*." (the zone of a wildcard).
  std::string Base() const;

  static auto jsonFields() {
    using D = apiclient::Domain;
    using F = jsonio::Fields<D>;
    return std::make_tuple(
        F::req("domain", &D::Domain, "the claimed name: an exact hostname, or a wildcard written *. plus a zone"),
        F::req("target", &D::Target, "the legacy catch-all app; empty for domains with per-hostname bindings"),
        F::req("front", &D::Front, "where TLS terminates: edge, node or global"),
        F::omit("node_daemon", &D::NodeDaemon, "front node only: the entrypoint host, username/daemon"),
        F::omit("web_hosts", &D::WebHosts, "front global only: the hosts allowed to serve the zone; empty means all"),
        F::req("claimed", &D::Claimed, "the ownership TXT record has been seen"),
        F::req("active", &D::Active, "ownership and pointing are verified; the Console routes the name"),
        F::omit("last_error", &D::LastError, "the last check's explanation"),
        F::req("created_at", &D::CreatedAt, "when the claim was recorded, Unix seconds"),
        F::omit("verified_at", &D::VerifiedAt, "when the domain became active, Unix seconds"),
        F::req("cert_ok", &D::CertOK, "the last served-certificate check passed"),
        F::omit("cert_error", &D::CertError, "why the served certificate is not valid, with the fix"),
        F::omit("cert_checked_at", &D::CertCheckedAt, "when the certificate was last checked; zero means never"),
        F::req("records", &D::Records, "the DNS records to publish, in the Console's order"),
        F::req("is_wildcard", &D::IsWildcard, "the claim is a wildcard"),
        F::omit("probe_host", &D::ProbeHost, "wildcards: the hostname the last pointing check resolved"),
        F::omit("probe_at", &D::ProbeAt, "wildcards: when that check ran, Unix seconds"),
        F::omit("probe_fails", &D::ProbeFails, "wildcards: consecutive missed pointing checks"),
        F::omit("owner", &D::Owner, "the account that owns the claim"),
        F::omit("bindings", &D::Bindings, "the hostnames published under the domain"));
  }
};

// The result of one check.
struct DomainCheck {
  bool OK = false;
  std::vector<std::string> Found, Expected;
  std::string Detail, Probe;
  static auto jsonFields() {
    using F = jsonio::Fields<DomainCheck>;
    return std::make_tuple(F::req("ok", &DomainCheck::OK, "the check passed"),
                           F::omit("found", &DomainCheck::Found, "the values the check saw"),
                           F::omit("expected", &DomainCheck::Expected, "the values it wanted"),
                           F::omit("detail", &DomainCheck::Detail, "why it failed or what it found"),
                           F::omit("probe", &DomainCheck::Probe, "the hostname the check resolved or contacted"));
  }
};

// The answer of a verification: the domain after the checks, and each check.
struct DomainVerify {
  apiclient::Domain Domain;
  DomainCheck Claim, Pointing, Cert;

  // Whether the verified domain counts as serving correctly: an exact
  // domain by this pass's certificate check, a live wildcard unless its
  // certificate is known to be invalid.
  bool Ready() const;

  static auto jsonFields() {
    using F = jsonio::Fields<DomainVerify>;
    return std::make_tuple(F::req("domain", &DomainVerify::Domain, "the domain after the checks"),
                           F::req("claim", &DomainVerify::Claim, "the ownership check"),
                           F::req("pointing", &DomainVerify::Pointing, "the pointing check"),
                           F::req("cert", &DomainVerify::Cert, "the served-certificate check"));
  }
};

// The front part of a claim or a front change. An absent WebHosts and a
// present empty one differ: on a front change the first keeps the zone's
// list, the second clears it (every web-capable host serves).
struct DomainFrontSpec {
  std::string Front, NodeDaemon;
  std::optional<std::vector<std::string>> WebHosts;
};

// An option of RemoveDomain: edits the removal's query.
using RemoveOpt = std::function<void(Values&)>;
// Removes the domain's bindings with it (force=true).
RemoveOpt WithForce();

// Carried by the error of a claim that was recorded but whose app could not
// be attached: the domain as recorded. The message is the bind's.
class ClaimRecorded : public errs::Payload {
public:
  ClaimRecorded(apiclient::Domain d, std::string message) : domain_(std::move(d)), msg_(std::move(message)) {}
  std::string message() const override { return msg_; }
  const apiclient::Domain& domain() const { return domain_; }

private:
  apiclient::Domain domain_;
  std::string msg_;
};

class DomainsAPI {
public:
  explicit DomainsAPI(const Client& c) : c_(&c) {}

  std::vector<apiclient::Domain> Domains(const ctx::Context& c) const;
  // Records a claim. With a target, an exact domain whose ownership is
  // already proven is also bound to it; a wildcard or an unproven name
  // keeps the target in PendingTarget. When that bind fails the claim
  // stays recorded, and the thrown error (the bind's) carries ClaimRecorded.
  apiclient::Domain ClaimDomainSpec(const ctx::Context& c, std::string_view domain, std::string_view target,
                                    const DomainFrontSpec& spec) const;
  DomainBinding BindDomain(const ctx::Context& c, std::string_view host, std::string_view target) const;
  void UnbindDomain(const ctx::Context& c, std::string_view host) const;
  DomainBinding SetDomainBotProtection(const ctx::Context& c, std::string_view host, bool on) const;
  apiclient::Domain SetDomainFrontSpec(const ctx::Context& c, std::string_view domain,
                                       const DomainFrontSpec& spec) const;
  // Either filter may be empty.
  std::vector<DomainBinding> DomainBindings(const ctx::Context& c, std::string_view domain,
                                            std::string_view target) const;
  DomainVerify VerifyDomain(const ctx::Context& c, std::string_view domain) const;
  void RemoveDomain(const ctx::Context& c, std::string_view domain, const std::vector<RemoveOpt>& opts = {}) const;

private:
  const Client* c_;
};

}  // namespace apiclient
