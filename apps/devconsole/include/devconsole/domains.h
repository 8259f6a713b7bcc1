// The emulator's custom domains: every account's claims and bindings, and a
// small stand-in for the outside world the Console's checks look at (the
// records users publish at their DNS providers, the certificates the fronts
// serve). The checks run when a client asks for a verification and on the
// Console's own five-minute cycle, both read off Account::now(), so a test
// moves a domain through its life by publishing records and moving the
// clock, never by waiting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/domains.h"
#include "jsonio/record.h"

namespace devconsole {

struct Account;

// One record as a user published it at their DNS provider; resolvers see
// it from VisibleAt on (propagation).
struct PublishedRecord {
  std::string Type, Name, Value;
  int64_t VisibleAt = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<PublishedRecord>;
    return std::make_tuple(F::req("type", &PublishedRecord::Type), F::req("name", &PublishedRecord::Name),
                           F::req("value", &PublishedRecord::Value), F::omit("visible_at", &PublishedRecord::VisibleAt));
  }
};

// A claim as the Console keeps it. Record holds the served fields; its
// bindings are derived from the binding table when it is served.
struct Claim {
  apiclient::Domain Record;
  std::string Challenge;   // the value the ownership TXT record must hold
  int64_t CertReadyAt = 0; // when the front's certificate is issued; 0 = not asked for yet
  std::string CertFault;   // why the served certificate is invalid (set from outside); "" = valid
  int64_t Passes = 0;      // checks run, for the wildcard's probe names
  static auto jsonFields() {
    using F = jsonio::Fields<Claim>;
    return std::make_tuple(F::req("record", &Claim::Record), F::req("challenge", &Claim::Challenge),
                           F::omit("cert_ready_at", &Claim::CertReadyAt), F::omit("cert_fault", &Claim::CertFault),
                           F::omit("passes", &Claim::Passes));
  }
};

// A certificate issued for a brand-new hostname, counted against the
// shared edge's issuance budgets.
struct Issuance {
  std::string Host, Claim, Registered;
  int64_t At = 0;
  static auto jsonFields() {
    using F = jsonio::Fields<Issuance>;
    return std::make_tuple(F::req("host", &Issuance::Host), F::req("claim", &Issuance::Claim),
                           F::req("registered", &Issuance::Registered), F::req("at", &Issuance::At));
  }
};

struct DomainState {
  std::vector<Claim> Claims;  // every account's, oldest first
  std::vector<apiclient::DomainBinding> Bindings;
  std::vector<PublishedRecord> DNS;
  std::vector<Issuance> Issued;
  int64_t LastPass = 0;      // the last run of the five-minute cycle
  int64_t IssueSeconds = 0;  // how long a front takes to obtain a first certificate
  static auto jsonFields() {
    using F = jsonio::Fields<DomainState>;
    return std::make_tuple(F::omit("claims", &DomainState::Claims), F::omit("bindings", &DomainState::Bindings),
                           F::omit("dns", &DomainState::DNS), F::omit("issued", &DomainState::Issued),
                           F::omit("last_pass", &DomainState::LastPass),
                           F::omit("issue_seconds", &DomainState::IssueSeconds));
  }
};

// The Console's cycle and budgets.
inline constexpr int64_t kCheckEvery = 300;          // the automatic re-check
inline constexpr int64_t kGraceMisses = 3;           // a live wildcard falls back at the third miss
inline constexpr int64_t kClaimTTL = 7 * 86400;      // an unproven claim is dropped after this
inline constexpr int64_t kWildcardHourBudget = 10;   // new hostnames per wildcard per hour
inline constexpr int64_t kRegisteredWeekBudget = 40; // new hostnames per registered domain per week

// What a user does at their DNS provider for a claim, as the demo and the
// tests ask for it: "all" publishes every record the claim lists,
// "ownership" only the TXT record, "pointing" only the pointing records,
// "wrong" the TXT record and a pointing record at the wrong place, "none"
// removes them all. Published records become visible after propagation
// seconds. Throws errs::Failure for an unknown claim or word.
void publishRecords(Account& a, std::string_view domain, std::string_view which, int64_t propagation = 0);

// Makes the certificate a claim's front serves invalid for the reason
// given ("" makes it valid again).
void setCertFault(Account& a, std::string_view domain, std::string_view fault);

// Runs the Console's automatic cycle when it is due: every kCheckEvery
// seconds all checks of every claim, and unproven claims past kClaimTTL
// are dropped.
void domainTick(Account& a);

// The claim of domain owned by owner, or null.
Claim* findClaim(Account& a, std::string_view domain, std::string_view owner);

// The served form of a claim (bindings filled in) and of a binding
// (serving state derived).
apiclient::Domain servedDomain(const Account& a, const Claim& c);
apiclient::DomainBinding servedBinding(const Account& a, const apiclient::DomainBinding& b);

// Runs every check of a claim now, as a verification request does.
apiclient::DomainVerify runChecks(Account& a, Claim& c);

// Takes a claim out of service until its pointing is checked again: it
// stays owned, its certificate is asked for anew.
void restartPointing(Claim& c);

// The records a claim needs for its current front.
std::vector<apiclient::DNSRecord> composeRecords(const Account& a, const Claim& c);

// Adds a claim in its initial state: challenge, records, owner and time
// (createdAt, or now when 0) filled in.
Claim& addClaim(Account& a, std::string domain, std::string owner, apiclient::DomainFrontSpec spec,
                int64_t createdAt = 0);

}  // namespace devconsole
