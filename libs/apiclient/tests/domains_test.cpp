// Custom domains: the requests on the wire, the derived state words and
// readiness, and a claim that names an app.

#include <gtest/gtest.h>

#include "apiclient/client.h"
#include "apiclient/domains.h"
#include "apiclient/errors.h"
#include "testkit/server.h"
#include "wire.h"

namespace {

using apiclient::Domain;
using apiclient::DomainsAPI;

using DomainsTest = apiclient::testing::WireTest;

TEST_F(DomainsTest, RequestsOnTheWire) {
  using C = const apiclient::Client&;
  using X = const ctx::Context&;
  using Spec = apiclient::DomainFrontSpec;
  using Hosts = std::vector<std::string>;
  const apiclient::testing::WireCase cases[] = {
      {"Domains", [](C c, X x) { DomainsAPI(c).Domains(x); }, "GET", "/api/v1/domains", ""},
      {"Claim default edge", [](C c, X x) { DomainsAPI(c).ClaimDomainSpec(x, "blog.example.com", "", {"edge", "", {}}); },
       "POST", "/api/v1/domains", R"({"domain":"blog.example.com","front":"edge"})"},
      {"Claim without front", [](C c, X x) { DomainsAPI(c).ClaimDomainSpec(x, "*.lab.example.com", "", {}); }, "POST",
       "/api/v1/domains", R"({"domain":"*.lab.example.com"})"},
      {"Claim node", [](C c, X x) { DomainsAPI(c).ClaimDomainSpec(x, "a.example.com", "", {"node", "alice/gw", {}}); },
       "POST", "/api/v1/domains", R"({"domain":"a.example.com","front":"node","node_daemon":"alice/gw"})"},
      {"Claim global, all hosts",
       [](C c, X x) { DomainsAPI(c).ClaimDomainSpec(x, "a.example.com", "", Spec{"global", "", Hosts{}}); }, "POST",
       "/api/v1/domains", R"({"domain":"a.example.com","front":"global"})"},
      {"Claim global, two hosts",
       [](C c, X x) { DomainsAPI(c).ClaimDomainSpec(x, "a.example.com", "", Spec{"global", "", Hosts{"a/w1", "a/w2"}}); },
       "POST", "/api/v1/domains", R"({"domain":"a.example.com","front":"global","web_hosts":["a/w1","a/w2"]})"},
      {"Front global, list cleared",
       [](C c, X x) { DomainsAPI(c).SetDomainFrontSpec(x, "a.example.com", Spec{"global", "", Hosts{}}); }, "PATCH",
       "/api/v1/domains", R"({"domain":"a.example.com","front":"global","node_daemon":"","web_hosts":[]})"},
      {"Front global, list kept",
       [](C c, X x) { DomainsAPI(c).SetDomainFrontSpec(x, "a.example.com", Spec{"global", "", std::nullopt}); }, "PATCH",
       "/api/v1/domains", R"({"domain":"a.example.com","front":"global","node_daemon":""})"},
      {"Front edge never sends hosts",
       [](C c, X x) { DomainsAPI(c).SetDomainFrontSpec(x, "a.example.com", Spec{"edge", "", Hosts{"a/w1"}}); }, "PATCH",
       "/api/v1/domains", R"({"domain":"a.example.com","front":"edge","node_daemon":""})"},
      {"Bind", [](C c, X x) { DomainsAPI(c).BindDomain(x, "api.lab.example.com", "alice/vm1/web"); }, "POST",
       "/api/v1/domains/bindings", R"({"host":"api.lab.example.com","target":"alice/vm1/web"})"},
      {"Unbind", [](C c, X x) { DomainsAPI(c).UnbindDomain(x, "api.lab.example.com"); }, "DELETE",
       "/api/v1/domains/bindings?host=api.lab.example.com", ""},
      {"Bot protection", [](C c, X x) { DomainsAPI(c).SetDomainBotProtection(x, "api.example.com", false); }, "PATCH",
       "/api/v1/domains/bindings", R"({"bot_protection":false,"host":"api.example.com"})"},
      {"Bindings unfiltered", [](C c, X x) { DomainsAPI(c).DomainBindings(x, "", ""); }, "GET",
       "/api/v1/domains/bindings", ""},
      {"Bindings both filters", [](C c, X x) { DomainsAPI(c).DomainBindings(x, "*.lab.example.com", "alice/vm1/web"); },
       "GET", "/api/v1/domains/bindings?domain=%2A.lab.example.com&target=alice%2Fvm1%2Fweb", ""},
      {"Verify", [](C c, X x) { DomainsAPI(c).VerifyDomain(x, "blog.example.com"); }, "POST", "/api/v1/domains/verify",
       R"({"domain":"blog.example.com"})"},
      {"Remove", [](C c, X x) { DomainsAPI(c).RemoveDomain(x, "blog.example.com"); }, "DELETE",
       "/api/v1/domains?domain=blog.example.com", ""},
      {"Remove forced", [](C c, X x) { DomainsAPI(c).RemoveDomain(x, "*.lab.example.com", {apiclient::WithForce()}); },
       "DELETE", "/api/v1/domains?domain=%2A.lab.example.com&force=true", ""},
  };
  srv.fallback(testkit::json(200, R"({"domain":"x.example.com","claimed":true,"active":false})"));
  srv.on("GET", "/api/v1/domains", testkit::json(200, "[]"));
  srv.on("GET", "/api/v1/domains/bindings", testkit::json(200, "null"));
  srv.on("POST", "/api/v1/domains/verify", testkit::json(200, R"({"domain":{"domain":"blog.example.com"}})"));
  expectRequests(cases);
}

TEST_F(DomainsTest, AnswersDecode) {
  srv.on("POST", "/api/v1/domains/bindings",
         testkit::json(200, R"({"binding":{"host":"api.lab.example.com","domain":"*.lab.example.com","owner":"alice",
           "target":"alice/vm1/web","created_at":5,"serving":true,"url":"https://api.lab.example.com",
           "bot_protection":true}})"));
  auto b = DomainsAPI(client).BindDomain(bg, "api.lab.example.com", "alice/vm1/web");
  EXPECT_EQ(b.Host, "api.lab.example.com");
  EXPECT_EQ(b.Domain, "*.lab.example.com");
  EXPECT_TRUE(b.Serving);
  EXPECT_TRUE(b.BotProtection);
  EXPECT_EQ(b.UpdatedAt, 0);

  srv.on("POST", "/api/v1/domains/verify",
         testkit::json(200, R"({"domain":{"domain":"blog.example.com","claimed":true,"active":true,
           "records":[{"type":"TXT","name":"_halvane-challenge.blog.example.com","value":"v"}]},
           "claim":{"ok":true},"pointing":{"ok":true,"found":["edge.halvane.test"]},
           "cert":{"ok":false,"detail":"issuing"}})"));
  auto v = DomainsAPI(client).VerifyDomain(bg, "blog.example.com");
  EXPECT_EQ(v.Domain.Domain, "blog.example.com");
  ASSERT_EQ(v.Domain.Records.size(), 1u);
  EXPECT_EQ(v.Pointing.Found, std::vector<std::string>{"edge.halvane.test"});
  EXPECT_EQ(v.Cert.Detail, "issuing");
  EXPECT_FALSE(v.Ready());

  // Records are always written; the client-side pending target never is.
  Domain d;
  d.Domain = "x.example.com";
  d.PendingTarget = "alice/vm1/web";
  EXPECT_EQ(jsonio::encode(d),
            R"({"domain":"x.example.com","target":"","front":"","claimed":false,"active":false,"created_at":0,)"
            R"("cert_ok":false,"records":[],"is_wildcard":false})");
}

Domain domain(bool active, bool claimed, bool wildcard, int64_t certAt, bool certOK, int64_t fails) {
  Domain d;
  d.Domain = wildcard ? "*.lab.example.com" : "blog.example.com";
  d.Active = active;
  d.Claimed = claimed;
  d.IsWildcard = wildcard;
  d.CertCheckedAt = certAt;
  d.CertOK = certOK;
  d.ProbeFails = fails;
  return d;
}

TEST(DomainState, WordsAndReadiness) {
  struct Case {
    Domain d;
    bool passOK;  // this pass's certificate check
    const char* state;
    bool ready;
  } cases[] = {
      {domain(false, true, false, 9, false, 0), true, "verifying", false},
      {domain(false, false, true, 0, false, 0), true, "pending_dns", false},
      {domain(true, true, false, 0, false, 0), true, "active", true},
      {domain(true, true, false, 0, false, 0), false, "active", false},
      {domain(true, true, false, 9, false, 0), true, "cert_invalid", true},
      {domain(true, true, true, 9, false, 1), true, "cert_invalid", false},
      {domain(true, true, true, 9, true, 1), false, "active_dns_grace", true},
      {domain(true, true, true, 0, false, 0), false, "active_cert_paused", true},
      {domain(true, true, true, 9, true, 0), false, "active", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(c.d.State(), c.state);
    EXPECT_EQ(c.d.Serving(), c.d.Active);
    apiclient::DomainVerify v;
    v.Domain = c.d;
    v.Cert.OK = c.passOK;
    EXPECT_EQ(v.Ready(), c.ready);
  }
  EXPECT_EQ(domain(true, true, true, 0, false, 0).Base(), "lab.example.com");
  EXPECT_EQ(domain(true, true, false, 0, false, 0).Base(), "blog.example.com");
  Domain legacy;
  EXPECT_FALSE(legacy.Attached());
  legacy.Target = "alice/vm1/web";
  EXPECT_TRUE(legacy.Attached());
}

TEST_F(DomainsTest, ClaimWithATarget) {
  srv.script("POST", "/api/v1/domains",
             {testkit::json(200, R"({"domain":"*.lab.example.com","is_wildcard":true,"claimed":true})"),
              testkit::json(200, R"({"domain":"blog.example.com","claimed":false})"),
              testkit::json(200, R"({"domain":"blog.example.com","claimed":true})"),
              testkit::json(200, R"({"domain":"shop.example.com","claimed":true})")});
  srv.script("POST", "/api/v1/domains/bindings",
             {testkit::json(200, R"({"binding":{"host":"blog.example.com","target":"alice/vm1/web","serving":true}})"),
              testkit::envelope(409, "host_taken", "shop.example.com is bound by another account")});
  DomainsAPI api(client);
  // A wildcard and an unproven name keep the target for later.
  for (int i = 0; i < 2; i++) {
    Domain d = api.ClaimDomainSpec(bg, "x", "alice/vm1/web", {});
    EXPECT_EQ(d.PendingTarget, "alice/vm1/web");
    EXPECT_TRUE(d.Bindings.empty());
  }
  EXPECT_TRUE(srv.requests("POST", "/api/v1/domains/bindings").empty());

  Domain bound = api.ClaimDomainSpec(bg, "blog.example.com", "alice/vm1/web", {});
  ASSERT_EQ(bound.Bindings.size(), 1u);
  EXPECT_EQ(bound.Bindings[0].Host, "blog.example.com");
  EXPECT_EQ(bound.PendingTarget, "");
  EXPECT_EQ(srv.requests("POST", "/api/v1/domains/bindings")[0].body,
            R"({"host":"blog.example.com","target":"alice/vm1/web"})");

  // The bind fails after the claim was recorded: the error is the bind's,
  // and it carries the recorded claim.
  errs::Error err = errs::capture([&] { api.ClaimDomainSpec(bg, "shop.example.com", "alice/vm1/web", {}); });
  ASSERT_TRUE(err);
  EXPECT_TRUE(errs::is(err, apiclient::ErrConflict));
  EXPECT_NE(err.message().find("409 host_taken: shop.example.com is bound by another account"), std::string::npos);
  const auto* rec = errs::as<apiclient::ClaimRecorded>(err);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->domain().Domain, "shop.example.com");
  EXPECT_TRUE(rec->domain().Claimed);
}

TEST_F(DomainsTest, RefusedClaimIsTheError) {
  srv.on("POST", "/api/v1/domains", testkit::envelope(403, "quota_exceeded", "quota exceeded: domains (3 of 3)"));
  errs::Error err = errs::capture([&] { DomainsAPI(client).ClaimDomainSpec(bg, "a.example.com", "alice/vm1/web", {}); });
  EXPECT_TRUE(errs::is(err, apiclient::ErrQuota));
  EXPECT_EQ(errs::as<apiclient::ClaimRecorded>(err), nullptr);
  EXPECT_TRUE(srv.requests("POST", "/api/v1/domains/bindings").empty());
}

}  // namespace
