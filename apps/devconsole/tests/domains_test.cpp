// Custom domains through the project's client: a claim's life from pending
// DNS to serving, driven by published records and the emulator's clock;
// wildcards, fronts, bindings, removal, and every kind of refusal.
#include <gtest/gtest.h>
#include <httplib.h>

#include "apiclient/client.h"
#include "apiclient/domains.h"
#include "apiclient/errors.h"
#include "ctx/context.h"
#include "devconsole/seed.h"
#include "devconsole/server.h"

namespace devconsole {
namespace {

constexpr int64_t kStart = 1'800'000'000;

class Domains : public ::testing::Test {
protected:
  void SetUp() override {
    Account a = demoAccount(kStart);
    a.Clock = kStart;
    a.Tokens.push_back({"reader", {"read"}});
    server = std::make_unique<Server>(Options{"tok", std::move(a), "127.0.0.1:0", false});
    server->start();
    client = apiclient::New(server->baseURL(), "tok");
  }
  apiclient::DomainsAPI api() const { return apiclient::DomainsAPI(client); }
  void advance(int64_t secs) { server->account()->Clock += secs; }
  void publish(const std::string& domain, const std::string& which) {
    publishRecords(*server->account(), domain, which);
  }
  // The code of the refusal f throws.
  std::string refusal(const std::function<void()>& f) {
    errs::Error err = errs::capture(f);
    const auto* a = errs::as<apiclient::APIError>(err);
    return a ? a->Code : "(no refusal: " + err.message() + ")";
  }
  apiclient::Domain listed(const std::string& name) {
    for (const auto& d : api().Domains(cx)) {
      if (d.Domain == name) return d;
    }
    ADD_FAILURE() << name << " is not listed";
    return {};
  }

  std::unique_ptr<Server> server;
  apiclient::Client client = apiclient::New("http://127.0.0.1:1", "tok");
  ctx::Context cx;
};

TEST_F(Domains, ExactDomainFromClaimToServing) {
  auto d = api().ClaimDomainSpec(cx, "blog.example.com", "", {"edge", "", {}});
  EXPECT_EQ(d.State(), "pending_dns");
  ASSERT_EQ(d.Records.size(), 2u);
  EXPECT_EQ(d.Records[0].Type, "TXT");
  EXPECT_EQ(d.Records[0].Name, "_halvane-challenge.blog.example.com");
  EXPECT_EQ(d.Records[1].Type, "CNAME");
  EXPECT_EQ(d.Records[1].Value, "edge.halvane.test");
  // Claiming again is an update that answers the same records.
  EXPECT_EQ(api().ClaimDomainSpec(cx, "blog.example.com", "", {"edge", "", {}}).Records[0].Value, d.Records[0].Value);

  auto v = api().VerifyDomain(cx, "blog.example.com");
  EXPECT_FALSE(v.Claim.OK);
  EXPECT_EQ(v.Claim.Detail, "no TXT record at _halvane-challenge.blog.example.com yet");
  EXPECT_EQ(v.Domain.State(), "pending_dns");

  publish("blog.example.com", "wrong");
  v = api().VerifyDomain(cx, "blog.example.com");
  EXPECT_TRUE(v.Claim.OK);
  EXPECT_FALSE(v.Pointing.OK);
  EXPECT_EQ(v.Pointing.Found, std::vector<std::string>{"parked.registrar.test"});
  EXPECT_EQ(v.Pointing.Expected, std::vector<std::string>{"edge.halvane.test"});
  EXPECT_EQ(v.Domain.State(), "verifying");
  EXPECT_EQ(v.Domain.LastError, "blog.example.com points at parked.registrar.test, not at edge.halvane.test");

  // Live, but nothing is published on it: no certificate is asked for.
  publish("blog.example.com", "all");
  v = api().VerifyDomain(cx, "blog.example.com");
  EXPECT_TRUE(v.Domain.Active);
  EXPECT_EQ(v.Domain.VerifiedAt, kStart);
  EXPECT_EQ(v.Domain.CertCheckedAt, 0);
  EXPECT_EQ(v.Cert.Detail, "");
  EXPECT_FALSE(v.Ready());

  // The certificate takes a minute on the first request.
  server->account()->Domains.IssueSeconds = 60;
  auto b = api().BindDomain(cx, "blog.example.com", "alice/web1/api");
  EXPECT_TRUE(b.Serving);
  EXPECT_TRUE(b.BotProtection);
  EXPECT_EQ(b.URL, "https://blog.example.com");
  v = api().VerifyDomain(cx, "blog.example.com");
  EXPECT_FALSE(v.Cert.OK);
  EXPECT_EQ(v.Domain.State(), "cert_invalid");
  EXPECT_FALSE(v.Ready());
  advance(60);
  v = api().VerifyDomain(cx, "blog.example.com");
  EXPECT_TRUE(v.Cert.OK);
  EXPECT_EQ(v.Domain.State(), "active");
  EXPECT_TRUE(v.Ready());

  // A served certificate that goes bad.
  setCertFault(*server->account(), "blog.example.com", "the certificate served is self-signed: point DNS at the edge");
  v = api().VerifyDomain(cx, "blog.example.com");
  EXPECT_EQ(v.Domain.State(), "cert_invalid");
  EXPECT_EQ(v.Domain.CertError, "the certificate served is self-signed: point DNS at the edge");
}

TEST_F(Domains, WildcardCoversExactlyOneLabel) {
  api().ClaimDomainSpec(cx, "*.lab.example.com", "", {"edge", "", {}});
  // The TXT record goes on the zone, the pointing record on the "*" name.
  auto d = listed("*.lab.example.com");
  ASSERT_EQ(d.Records.size(), 2u);
  EXPECT_EQ(d.Records[0].Name, "_halvane-challenge.lab.example.com");
  EXPECT_EQ(d.Records[1].Name, "*.lab.example.com");
  EXPECT_EQ(refusal([&] { api().BindDomain(cx, "api.lab.example.com", "alice/web1/api"); }), "domain_unverified");

  publish("*.lab.example.com", "all");
  auto v = api().VerifyDomain(cx, "*.lab.example.com");
  EXPECT_TRUE(v.Domain.Active);
  EXPECT_EQ(v.Domain.State(), "active_cert_paused");
  EXPECT_EQ(v.Pointing.Probe, v.Domain.ProbeHost);
  EXPECT_TRUE(v.Domain.ProbeHost.ends_with(".lab.example.com"));
  EXPECT_TRUE(v.Ready());
  // A fresh name on every pass.
  EXPECT_NE(api().VerifyDomain(cx, "*.lab.example.com").Pointing.Probe, v.Pointing.Probe);

  EXPECT_TRUE(api().BindDomain(cx, "api.lab.example.com", "alice/web1/api").Serving);
  EXPECT_EQ(refusal([&] { api().BindDomain(cx, "a.b.lab.example.com", "alice/web1/api"); }), "host_not_under_domain");
  EXPECT_EQ(refusal([&] { api().BindDomain(cx, "lab.example.com", "alice/web1/api"); }), "host_not_under_domain");
  EXPECT_EQ(refusal([&] { api().BindDomain(cx, "api.other.example", "alice/web1/api"); }), "not_found");
  EXPECT_EQ(api().VerifyDomain(cx, "*.lab.example.com").Domain.State(), "active");

  // Binding again moves the hostname in place.
  advance(10);
  auto moved = api().BindDomain(cx, "api.lab.example.com", "alice/web1/docs");
  EXPECT_EQ(moved.Target, "alice/web1/docs");
  EXPECT_EQ(moved.UpdatedAt, kStart + 10);
  auto hosts = api().DomainBindings(cx, "*.lab.example.com", "");
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].Target, "alice/web1/docs");

  // An exact claim on a bound name shadows the wildcard until it is gone.
  api().ClaimDomainSpec(cx, "api.lab.example.com", "", {});
  EXPECT_FALSE(api().DomainBindings(cx, "", "alice/web1/docs")[0].Serving);
  api().RemoveDomain(cx, "api.lab.example.com");
  EXPECT_TRUE(api().DomainBindings(cx, "", "alice/web1/docs")[0].Serving);

  // DNS breaks: the Console's own cycle counts the misses and the wildcard
  // serves through two of them.
  std::erase_if(server->account()->Domains.DNS, [](const PublishedRecord& r) { return r.Name == "*.lab.example.com"; });
  for (int miss = 1; miss <= 2; miss++) {
    advance(kCheckEvery);
    d = listed("*.lab.example.com");
    EXPECT_EQ(d.State(), "active_dns_grace") << miss;
    EXPECT_EQ(d.ProbeFails, miss);
    EXPECT_TRUE(d.LastError.ends_with(".lab.example.com does not resolve yet")) << d.LastError;
  }
  advance(kCheckEvery);
  d = listed("*.lab.example.com");
  EXPECT_EQ(d.State(), "verifying");
  EXPECT_FALSE(d.Bindings[0].Serving);
}

TEST_F(Domains, Fronts) {
  publishRecords(*server->account(), "docs.example.org", "all");
  EXPECT_EQ(refusal([&] { api().SetDomainFrontSpec(cx, "docs.example.org", {"node", "alice/web1", {}}); }),
            "invalid_request");
  EXPECT_EQ(refusal([&] { api().SetDomainFrontSpec(cx, "docs.example.org", {"node", "bob/vm1", {}}); }), "not_found");
  EXPECT_EQ(refusal([&] { api().SetDomainFrontSpec(cx, "docs.example.org", {"Edge", "", {}}); }), "invalid_request");
  EXPECT_EQ(refusal([&] { api().SetDomainFrontSpec(cx, "nope.example.org", {"edge", "", {}}); }), "not_found");

  // www serves a sign-in app, which only the edge can gate.
  EXPECT_EQ(refusal([&] { api().SetDomainFrontSpec(cx, "www.example.com", {"node", "alice/gw", {}}); }),
            "invalid_request");

  // Changing only the list of a global domain keeps it live.
  auto d = api().SetDomainFrontSpec(cx, "www.example.com", {"global", "", std::vector<std::string>{"alice/gw"}});
  EXPECT_TRUE(d.Active);
  EXPECT_EQ(d.WebHosts, std::vector<std::string>{"alice/gw"});
  EXPECT_EQ(refusal([&] {
              api().SetDomainFrontSpec(cx, "www.example.com", {"global", "", std::vector<std::string>{"alice/web1"}});
            }),
            "invalid_request");
  // No list keeps it; an empty one clears it.
  EXPECT_EQ(api().SetDomainFrontSpec(cx, "www.example.com", {"global", "", std::nullopt}).WebHosts.size(), 1u);
  EXPECT_TRUE(api().SetDomainFrontSpec(cx, "www.example.com", {"global", "", std::vector<std::string>{}}).WebHosts.empty());

  // Moving to another front keeps ownership but pointing starts over.
  d = api().SetDomainFrontSpec(cx, "*.preview.example.com", {"node", "alice/gw", {}});
  EXPECT_TRUE(d.Claimed);
  EXPECT_FALSE(d.Active);
  EXPECT_FALSE(d.Bindings[0].Serving);
  ASSERT_EQ(d.Records.size(), 2u);
  EXPECT_EQ(d.Records[1].Type, "A");
  EXPECT_EQ(d.Records[1].Value, "198.51.100.4");
  publish("*.preview.example.com", "all");
  EXPECT_TRUE(api().VerifyDomain(cx, "*.preview.example.com").Domain.Active);
  // Asking for the current front changes nothing.
  EXPECT_TRUE(api().SetDomainFrontSpec(cx, "*.preview.example.com", {"node", "alice/gw", {}}).Active);
}

TEST_F(Domains, RemovalAndRefusals) {
  EXPECT_EQ(refusal([&] { api().RemoveDomain(cx, "*.preview.example.com"); }), "domain_in_use");
  api().RemoveDomain(cx, "*.preview.example.com", {apiclient::WithForce()});
  EXPECT_TRUE(api().DomainBindings(cx, "*.preview.example.com", "").empty());
  EXPECT_EQ(refusal([&] { api().VerifyDomain(cx, "*.preview.example.com"); }), "not_found");
  EXPECT_EQ(refusal([&] { api().UnbindDomain(cx, "pr-7.preview.example.com"); }), "not_found");

  EXPECT_EQ(refusal([&] { api().ClaimDomainSpec(cx, "shared.example.net", "", {}); }), "domain_conflict");
  EXPECT_EQ(refusal([&] { api().ClaimDomainSpec(cx, "a.*.example.com", "", {}); }), "invalid_request");
  EXPECT_EQ(refusal([&] { api().ClaimDomainSpec(cx, "x.halvane.test", "", {}); }), "invalid_request");
  EXPECT_EQ(refusal([&] { api().BindDomain(cx, "www.example.com", "bob/vm1/wiki"); }), "forbidden");
  EXPECT_EQ(refusal([&] { api().BindDomain(cx, "www.example.com", "alice/web1/ssh"); }), "invalid_request");
  EXPECT_EQ(refusal([&] { api().BindDomain(cx, "docs.example.org", "alice/web1/api"); }), "domain_unverified");

  // Four more claims fit next to the two left; the seventh is over quota.
  for (const char* n : {"a.example.io", "b.example.io", "c.example.io", "d.example.io"}) {
    api().ClaimDomainSpec(cx, n, "", {});
  }
  EXPECT_EQ(refusal([&] { api().ClaimDomainSpec(cx, "e.example.io", "", {}); }), "quota_exceeded");

  // An unproven claim is dropped after a week; verifying it then is refused
  // for good.
  advance(kClaimTTL + kCheckEvery);
  EXPECT_EQ(refusal([&] { api().VerifyDomain(cx, "docs.example.org"); }), "not_found");
  EXPECT_TRUE(listed("www.example.com").Active);

  apiclient::Client reader = apiclient::New(server->baseURL(), "reader");
  EXPECT_FALSE(apiclient::DomainsAPI(reader).Domains(cx).empty());
  EXPECT_EQ(refusal([&] { apiclient::DomainsAPI(reader).RemoveDomain(cx, "www.example.com"); }), "scope_denied");
}

TEST_F(Domains, NewHostnameCertificatesHaveABudget) {
  auto bindN = [&](int from, int n) {
    for (int i = from; i < from + n; i++) {
      api().BindDomain(cx, "pr-" + std::to_string(100 + i) + ".preview.example.com", "alice/web1/api");
    }
  };
  bindN(0, 10);
  EXPECT_EQ(refusal([&] { bindN(10, 1); }), "cert_budget_exhausted");
  // Names that already hold a certificate are never counted or refused.
  api().UnbindDomain(cx, "pr-100.preview.example.com");
  bindN(0, 1);
  advance(3600);
  bindN(10, 1);
}

TEST_F(Domains, HooksOverHTTP) {
  httplib::Client http("127.0.0.1", server->port());
  httplib::Headers auth{{"Authorization", "Bearer tok"}};
  auto r = http.Post("/api/dev/dns", auth, R"({"domain":"docs.example.org","records":"all"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_TRUE(api().VerifyDomain(cx, "docs.example.org").Domain.Active);
  r = http.Post("/api/dev/dns", auth, R"({"domain":"docs.example.org","records":"some"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  r = http.Post("/api/dev/clock", auth, R"({"advance":600})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(server->account()->now(), kStart + 600);
}

}  // namespace
}  // namespace devconsole
