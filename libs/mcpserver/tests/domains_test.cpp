// The domain tools against a scripted Console: argument rules before any
// request, the request each sends, and what the agent is told.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace mcpserver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

json domainJSON(const std::string& name, json extra = json::object()) {
  bool wildcard = name.rfind("*.", 0) == 0;
  json d = {{"domain", name},
            {"target", ""},
            {"front", "edge"},
            {"claimed", false},
            {"active", false},
            {"created_at", kNow - 3600},
            {"cert_ok", false},
            {"records",
             {{{"type", "TXT"}, {"name", "_halvane-challenge." + name.substr(wildcard ? 2 : 0)}, {"value", "halvane-verify=1"}},
              {{"type", "CNAME"}, {"name", name}, {"value", "edge.halvane.test"}}}},
            {"is_wildcard", wildcard}};
  d.update(extra);
  return d;
}

json live(json extra = json::object()) {
  json l = {{"claimed", true}, {"active", true}, {"verified_at", kNow - 60}, {"cert_ok", true}, {"cert_checked_at", kNow - 30}};
  l.update(extra);
  return l;
}

json bindingJSON(const std::string& host, const std::string& target, json extra = json::object()) {
  json b = {{"host", host},         {"domain", ""},     {"owner", "alice"},
            {"target", target},     {"created_at", 1},  {"serving", true},
            {"url", "https://" + host}, {"bot_protection", false}};
  b.update(extra);
  return b;
}

json verifyJSON(json domain, bool claim, bool pointing, bool cert, json certExtra = json::object()) {
  json c = {{"ok", cert}};
  c.update(certExtra);
  return {{"domain", domain}, {"claim", {{"ok", claim}}}, {"pointing", {{"ok", pointing}, {"probe", "hv1.lab.example.com"}}}, {"cert", c}};
}

using DomainTools = ToolFixture;

TEST_F(DomainTools, ListCountsAndExplains) {
  console.on("GET", "/api/v1/domains", testkit::json(200, "[]"));
  json out = ok("domain_list");
  EXPECT_EQ(out["domains"], json::array());
  EXPECT_EQ(out["summary"], "0 custom domain(s), 0 serving.");
  ASSERT_EQ(out["next_steps"].size(), 1u);
  EXPECT_THAT(out["next_steps"][0].get<std::string>(), StartsWith("To put an app on a domain the user owns, call domain_add"));

  json grace = domainJSON("*.lab.example.com",
                          live({{"probe_fails", 1}, {"probe_host", "hv9.lab.example.com"}, {"last_error", "hv9.lab.example.com does not resolve yet"},
                                {"bindings", {bindingJSON("api.lab.example.com", "alice/vm1/web")}}}));
  json paused = domainJSON("*.ci.example.com", live({{"cert_checked_at", 0}, {"cert_ok", false}}));
  json exact = domainJSON("blog.example.com", live({{"bindings", {bindingJSON("blog.example.com", "alice/vm1/web")}}}));
  console.on("GET", "/api/v1/domains", testkit::json(200, json::array({grace, paused, exact}).dump()));
  out = ok("domain_list");
  json g = out["domains"][0];
  EXPECT_EQ(g["state"], "active_dns_grace");
  EXPECT_EQ(g["serving"], true);
  EXPECT_EQ(g["note"], "hv9.lab.example.com does not resolve yet");
  EXPECT_FALSE(g.contains("last_error"));
  EXPECT_EQ(g["probe_misses"], 1);
  EXPECT_EQ(g["target"], "alice/vm1/web");
  EXPECT_EQ(g["covers"],
            "every hostname exactly one label under lab.example.com (app.lab.example.com yes; a.b.lab.example.com no; "
            "lab.example.com itself no). A DNS wildcard, not a regular expression.");
  EXPECT_EQ(g["hosts"], json({"api.lab.example.com -> alice/vm1/web"}));
  EXPECT_EQ(g["bindings"][0]["unbind_args"], json({{"host", "api.lab.example.com"}, {"confirm", true}}));
  EXPECT_EQ(g["verify_args"], json({{"domain", "*.lab.example.com"}}));
  EXPECT_EQ(g["remove_args"], json({{"domain", "*.lab.example.com"}, {"confirm", true}}));
  EXPECT_THAT(g["bind_hint"].get<std::string>(), StartsWith("call domain_bind with host \"<label>.lab.example.com\""));
  EXPECT_FALSE(g.contains("verified"));
  EXPECT_THAT(out["domains"][1]["note"].get<std::string>(), StartsWith("The certificate check has not run yet"));
  EXPECT_EQ(out["domains"][2]["verified"], "https://blog.example.com");
  EXPECT_FALSE(out["domains"][2].contains("bind_hint"));
  EXPECT_EQ(out["summary"], "3 custom domain(s), 3 serving.");
  EXPECT_EQ(out["next_steps"], json::array());

  json broken = domainJSON("shop.example.com", live({{"cert_ok", false}, {"cert_error", "self-signed: point DNS at the edge"}}));
  console.on("GET", "/api/v1/domains", testkit::json(200, json::array({exact, broken, domainJSON("new.example.com")}).dump()));
  out = ok("domain_list");
  EXPECT_EQ(out["summary"], "3 custom domain(s), 2 serving. 1 serve an INVALID certificate despite correct DNS.");
  EXPECT_EQ(out["next_steps"].size(), 3u);
  EXPECT_EQ(out["domains"][2]["bind_hint"], "call domain_bind with host \"new.example.com\" and the app target");
}

TEST_F(DomainTools, AddChecksArgumentsBeforeClaiming) {
  console.on("GET", "/api/v1/domains",
             testkit::json(200, json::array({domainJSON("*.lab.example.com", {{"claimed", true}})}).dump()));
  struct Case {
    json args;
    std::string want;
  } cases[] = {
      {{{"domain", "a.*.example.com"}}, "domain_add failed: invalid_argument\ndomain \"a.*.example.com\" uses \"*\" in a place a claim cannot."},
      {{{"domain", "lab"}}, "domain_add failed: invalid_argument\ndomain \"lab\" is not a DNS name."},
      {{{"domain", "*.com"}}, "domain_add failed: invalid_argument\ndomain \"*.com\" is not a DNS name."},
      {{{"domain", "x.example.com"}, {"target", "alice/vm1"}}, "domain_add failed: invalid_argument\ntarget \"alice/vm1\" is not a Halvane app target."},
      {{{"domain", "API.lab.example.com."}},
       "domain_add failed: invalid_argument\napi.lab.example.com is already covered by the wildcard *.lab.example.com, which this account owns"},
      {{{"domain", "x.example.com"}, {"front", "node"}}, "domain_add failed: invalid_argument\nfront \"node\" needs the node argument."},
      {{{"domain", "x.example.com"}, {"web_hosts", json::array()}},
       "domain_add failed: invalid_argument\nweb_hosts only applies to front \"global\" (you passed front \"edge\")."},
      {{{"domain", "x.example.com"}, {"front", "global"}, {"web_hosts", {"gw1"}}},
       "domain_add failed: invalid_argument\nweb_hosts entry \"gw1\" is not a host."},
      {{{"domain", "x.example.com"}, {"front", "EDGE"}}, "validating \"arguments\": "},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(fails("domain_add", c.args), StartsWith(c.want)) << c.args.dump();
  }
  EXPECT_THAT(fails("domain_add", {{"domain", "api.lab.example.com"}}),
              HasSubstr("\nfix: call domain_bind with host \"api.lab.example.com\" and the app target instead."));
  EXPECT_TRUE(console.requests("POST", "/api/v1/domains").empty());
}

TEST_F(DomainTools, AddWildcardAndNodeWarnings) {
  console.on("GET", "/api/v1/domains", testkit::envelope(500, "internal", "down"));
  console.on("POST", "/api/v1/domains", testkit::json(200, domainJSON("*.lab.example.com").dump()));
  json out = ok("domain_add", {{"domain", ".lab.example.com"}});
  EXPECT_EQ(console.requests("POST", "/api/v1/domains")[0].body, R"({"domain":"*.lab.example.com","front":"edge"})");
  EXPECT_EQ(out["summary"],
            "Added the wildcard *.lab.example.com (front: edge). Once it verifies, a hostname one label under "
            "lab.example.com can be pointed at an app, including names that do not exist yet.");
  EXPECT_EQ(out["next_steps"].size(), 4u);
  EXPECT_EQ(out["domain"]["dns_records"][0]["name"], "_halvane-challenge.lab.example.com");

  topology(json::array({host("alice/gw", false)}));
  console.on("POST", "/api/v1/domains",
             testkit::json(200, domainJSON("x.example.com", {{"front", "node"}, {"node_daemon", "alice/gw"}}).dump()));
  out = ok("domain_add", {{"domain", "x.example.com"}, {"front", "node"}, {"node", " alice/gw "}});
  EXPECT_EQ(console.requests("POST", "/api/v1/domains")[1].body,
            R"({"domain":"x.example.com","front":"node","node_daemon":"alice/gw"})");
  EXPECT_EQ(out["warnings"],
            json({"host \"alice/gw\" does not report the entrypoint role; enable [entrypoint] in its config or the "
                  "claim will be refused.",
                  "host \"alice/gw\" is offline, so its public IP is unknown and the A record cannot be shown yet."}));
  EXPECT_EQ(out["summary"], "Added x.example.com (front: node). Not live yet: the DNS records must exist first.");

  console.on("POST", "/api/v1/domains",
             testkit::json(200, domainJSON("g.example.com", {{"front", "global"}, {"web_hosts", {"alice/gw", "alice/gw2"}}}).dump()));
  out = ok("domain_add", {{"domain", "g.example.com"}, {"front", "global"}, {"web_hosts", {"alice/gw", " ", "alice/gw2"}}});
  EXPECT_EQ(console.requests("POST", "/api/v1/domains")[2].body,
            R"({"domain":"g.example.com","front":"global","web_hosts":["alice/gw","alice/gw2"]})");
  EXPECT_THAT(out["summary"].get<std::string>(),
              HasSubstr("(front: global, served by 2 of the user's web servers: alice/gw, alice/gw2)"));
}

TEST_F(DomainTools, AddWithATarget) {
  console.on("GET", "/api/v1/domains", testkit::json(200, "[]"));
  // Not proven yet: the target waits for a second call.
  console.on("POST", "/api/v1/domains", testkit::json(200, domainJSON("blog.example.com").dump()));
  json out = ok("domain_add", {{"domain", "blog.example.com"}, {"target", " alice/vm1/web "}});
  ASSERT_EQ(out["next_steps"].size(), 3u);
  EXPECT_EQ(out["next_steps"][2],
            "Once domain_verify reports ownership proven, call domain_add again with the same arguments: that is what "
            "attaches alice/vm1/web to blog.example.com.");
  EXPECT_TRUE(console.requests("POST", "/api/v1/domains/bindings").empty());

  // Proven: the bind goes with the claim.
  console.on("POST", "/api/v1/domains", testkit::json(200, domainJSON("blog.example.com", {{"claimed", true}}).dump()));
  console.on("POST", "/api/v1/domains/bindings",
             testkit::json(200, json{{"binding", bindingJSON("blog.example.com", "alice/vm1/web")}}.dump()));
  out = ok("domain_add", {{"domain", "blog.example.com"}, {"target", "alice/vm1/web"}});
  EXPECT_EQ(out["domain"]["target"], "alice/vm1/web");
  EXPECT_EQ(out["next_steps"].size(), 2u);
  EXPECT_FALSE(out.contains("warnings"));

  // The bind is refused after the claim was recorded: the agent gets the
  // claim and how to finish, not a failure to retry into a conflict.
  console.on("POST", "/api/v1/domains/bindings",
             testkit::envelope(409, "host_taken", "blog.example.com is held by another account"));
  out = ok("domain_add", {{"domain", "blog.example.com"}, {"target", "alice/vm1/web"}});
  EXPECT_EQ(out["domain"]["domain"], "blog.example.com");
  ASSERT_EQ(out["warnings"].size(), 1u);
  std::string w = out["warnings"][0];
  EXPECT_THAT(w, StartsWith("The claim on blog.example.com is recorded, but attaching alice/vm1/web to it failed (conflict): "));
  EXPECT_THAT(w, HasSubstr("409 host_taken: blog.example.com is held by another account"));
  EXPECT_THAT(w, HasSubstr("call domain_bind with host \"blog.example.com\" and target \"alice/vm1/web\""));
  EXPECT_EQ(out["next_steps"].back(), "Finish publishing with domain_bind: host \"blog.example.com\", target \"alice/vm1/web\".");

  // A refused claim is the tool's error.
  console.on("POST", "/api/v1/domains", testkit::envelope(403, "quota_exceeded", "quota exceeded: domains (6 of 6)"));
  EXPECT_THAT(fails("domain_add", {{"domain", "c.example.com"}}), StartsWith("domain_add failed: quota_exceeded\n"));
}

TEST_F(DomainTools, VerifyOutcomes) {
  auto verify = [&](json answer) {
    console.on("POST", "/api/v1/domains/verify", testkit::json(200, answer.dump()));
    return ok("domain_verify", {{"domain", " Blog.Example.com. "}});
  };
  json out = verify(verifyJSON(domainJSON("blog.example.com", live({{"bindings", {bindingJSON("blog.example.com", "a/b/c")}}})), true, true, true));
  EXPECT_EQ(console.requests("POST", "/api/v1/domains/verify")[0].body, R"({"domain":"blog.example.com"})");
  EXPECT_EQ(out["summary"], "blog.example.com is live at https://blog.example.com with a valid certificate.");
  EXPECT_EQ(out["url"], "https://blog.example.com");
  EXPECT_EQ(out["active"], true);
  EXPECT_EQ(out["pointing_check"]["probe"], "hv1.lab.example.com");

  out = verify(verifyJSON(domainJSON("*.lab.example.com", live({{"cert_checked_at", 0}, {"target", "alice/vm1/web"}})), true, true, false));
  EXPECT_EQ(out["summary"],
            "*.lab.example.com is live: every hostname exactly one label under lab.example.com now serves "
            "alice/vm1/web over HTTPS, including hostnames that do not exist yet.");
  EXPECT_FALSE(out.contains("url"));
  EXPECT_THAT(out["warnings"][0].get<std::string>(), HasSubstr("(state active_cert_paused)"));

  out = verify(verifyJSON(domainJSON("*.lab.example.com", live()), true, true, false));
  EXPECT_THAT(out["summary"].get<std::string>(), StartsWith("*.lab.example.com is live: a hostname exactly one label under lab.example.com"));
  EXPECT_FALSE(out.contains("warnings"));

  out = verify(verifyJSON(domainJSON("*.lab.example.com", live({{"probe_fails", 2}})), true, false, false));
  EXPECT_EQ(out["summary"], "*.lab.example.com is still serving; its last DNS check missed (2 of 3).");

  out = verify(verifyJSON(domainJSON("blog.example.com", live({{"cert_ok", false}, {"cert_error", "from the domain"}})), true, true, false,
                          {{"detail", "expired: renew it"}}));
  EXPECT_EQ(out["summary"], "blog.example.com resolves correctly but does NOT serve a valid certificate.");
  EXPECT_EQ(out["next_steps"][0], "Relay this to the user, it names the exact fix: expired: renew it");

  // Verified with nothing bound: no certificate yet, and that is the next
  // step rather than a fault.
  out = verify(verifyJSON(domainJSON("blog.example.com", live({{"cert_ok", false}, {"cert_checked_at", 0}})), true, true,
                          false));
  EXPECT_EQ(out["summary"],
            "blog.example.com is verified and waiting for a binding: nothing is published on it yet, so no certificate "
            "has been issued.");
  EXPECT_EQ(out["next_steps"],
            json::array({"Call domain_bind with host \"blog.example.com\" and the app target (from service_list) to "
                         "publish it; its certificate is issued on the first HTTPS request after that.",
                         "Then call domain_verify again to confirm it is live."}));
  // Bound, failing, and with no reason from the Console: no empty fix.
  out = verify(verifyJSON(domainJSON("blog.example.com",
                                     live({{"cert_ok", false}, {"bindings", {bindingJSON("blog.example.com", "a/b/c")}}})),
                          true, true, false));
  EXPECT_EQ(out["summary"], "blog.example.com resolves correctly but does NOT serve a valid certificate.");
  EXPECT_EQ(out["next_steps"][0],
            "The certificate check named no reason: the first check can fail while the certificate is still being "
            "issued, so wait a minute.");

  out = verify(verifyJSON(domainJSON("*.lab.example.com", {{"claimed", true}}), true, false, false));
  EXPECT_EQ(out["summary"], "*.lab.example.com proves ownership but does not point at the right place yet.");
  EXPECT_EQ(out["next_steps"].size(), 2u);

  out = verify(verifyJSON(domainJSON("blog.example.com"), false, false, false));
  EXPECT_EQ(out["summary"], "blog.example.com is not verified: the ownership TXT record was not found.");

  EXPECT_THAT(fails("domain_verify", {{"domain", " "}}), StartsWith("domain_verify failed: invalid_argument\ndomain is required."));
  console.on("POST", "/api/v1/domains/verify", testkit::envelope(404, "not_found", "no such domain: x.example.com"));
  EXPECT_THAT(fails("domain_verify", {{"domain", "x.example.com"}}), StartsWith("domain_verify failed: not_found\n"));
}

TEST_F(DomainTools, BindPublishesAndRepoints) {
  EXPECT_EQ(fails("domain_bind", {{"host", "*.lab.example.com"}, {"target", "alice/vm1/web"}}),
            "domain_bind failed: invalid_argument\n\"*.lab.example.com\" is a wildcard claim, not a hostname.\nfix: a "
            "wildcard hosts one service per label and has no hostname of its own: pass a concrete name one label under "
            "its base, like api.lab.example.com");
  EXPECT_THAT(fails("domain_bind", {{"host", "localhost"}, {"target", "alice/vm1/web"}}),
              StartsWith("domain_bind failed: invalid_argument\nhost \"localhost\" is not a DNS hostname."));
  EXPECT_THAT(fails("domain_bind", {{"host", "api.example.com"}, {"target", "web"}}),
              StartsWith("domain_bind failed: invalid_argument\ntarget \"web\" is not a Halvane app target."));
  EXPECT_EQ(console.count(), 0u);

  console.on("GET", "/api/v1/domains/bindings",
             testkit::json(200, json::array({bindingJSON("API.lab.example.com", "alice/vm1/old")}).dump()));
  console.on("POST", "/api/v1/domains/bindings",
             testkit::json(200, json{{"binding", bindingJSON("api.lab.example.com", "alice/vm1/web")}}.dump()));
  json out = ok("domain_bind", {{"host", "API.lab.example.com."}, {"target", "alice/vm1/web"}});
  EXPECT_EQ(console.requests("POST", "/api/v1/domains/bindings")[0].body,
            R"({"host":"api.lab.example.com","target":"alice/vm1/web"})");
  EXPECT_EQ(out["previous"], "alice/vm1/old");
  EXPECT_EQ(out["summary"],
            "Re-pointed api.lab.example.com from alice/vm1/old to alice/vm1/web. It serves at https://api.lab.example.com.");
  EXPECT_EQ(out["binding"]["unbind_args"], json({{"host", "api.lab.example.com"}, {"confirm", true}}));
  EXPECT_FALSE(out.contains("warnings"));

  // First publication, not serving yet, behind the browser check.
  console.on("GET", "/api/v1/domains/bindings", testkit::envelope(500, "internal", "down"));
  console.on("POST", "/api/v1/domains/bindings",
             testkit::json(200, json{{"binding", bindingJSON("new.example.com", "alice/vm1/web",
                                                             {{"serving", false}, {"url", ""}, {"bot_protection", true}})}}
                                    .dump()));
  out = ok("domain_bind", {{"host", "new.example.com"}, {"target", "alice/vm1/web"}});
  EXPECT_EQ(out["summary"], "Published new.example.com at https://new.example.com, serving alice/vm1/web.");
  EXPECT_FALSE(out.contains("previous"));
  ASSERT_EQ(out["warnings"].size(), 2u);
  EXPECT_THAT(out["warnings"][0].get<std::string>(), StartsWith("The binding was recorded but the routing table"));
  EXPECT_THAT(out["warnings"][1].get<std::string>(), StartsWith("The shared edge runs its browser challenge"));

  console.on("POST", "/api/v1/domains/bindings", testkit::envelope(409, "domain_unverified", "blog.example.com is not verified yet"));
  EXPECT_THAT(fails("domain_bind", {{"host", "blog.example.com"}, {"target", "alice/vm1/web"}}),
              StartsWith("domain_bind failed: conflict\n"));
}

TEST_F(DomainTools, FrontSendsTheListAsAsked) {
  json global = domainJSON("*.lab.example.com", live({{"front", "global"}}));
  console.on("PATCH", "/api/v1/domains", testkit::json(200, global.dump()));
  json out = ok("domain_front", {{"domain", ".lab.example.com"}, {"front", "global"}, {"web_hosts", json::array()}});
  out = ok("domain_front", {{"domain", "*.lab.example.com"}, {"front", "global"}});
  auto reqs = console.requests("PATCH", "/api/v1/domains");
  EXPECT_EQ(reqs[0].body, R"({"domain":"*.lab.example.com","front":"global","node_daemon":"","web_hosts":[]})");
  EXPECT_EQ(reqs[1].body, R"({"domain":"*.lab.example.com","front":"global","node_daemon":""})");
  EXPECT_EQ(out["summary"], "*.lab.example.com is now served by all of the user's web servers. It stays live: the remaining hosts keep serving it.");
  EXPECT_FALSE(out.contains("warnings"));

  console.on("PATCH", "/api/v1/domains",
             testkit::json(200, domainJSON("*.lab.example.com", {{"claimed", true}, {"front", "node"}, {"node_daemon", "alice/gw"}}).dump()));
  out = ok("domain_front", {{"domain", "*.lab.example.com"}, {"front", "node"}, {"node", "alice/gw"}});
  EXPECT_EQ(out["summary"],
            "*.lab.example.com is now fronted by the user's own node alice/gw. It is NOT serving right now: DNS still "
            "points at the old front.");
  EXPECT_EQ(out["warnings"].size(), 2u);

  EXPECT_THAT(fails("domain_front", {{"domain", "x.example.com"}, {"front", "node"}, {"node", "gw"}}),
              StartsWith("domain_front failed: invalid_argument\nfront \"node\" needs the node argument."));
  EXPECT_THAT(fails("domain_front", {{"domain", ""}, {"front", "edge"}}),
              StartsWith("domain_front failed: invalid_argument\ndomain is required."));
  EXPECT_THAT(fails("domain_front", {{"domain", "x.example.com"}, {"front", "edge"}, {"web_hosts", {"alice/gw"}}}),
              StartsWith("domain_front failed: invalid_argument\nweb_hosts only applies to front \"global\""));
  // Blank entries are not the empty list: sent as [], they would let every
  // web-capable host serve the zone.
  EXPECT_EQ(fails("domain_front", {{"domain", "x.example.com"}, {"front", "global"}, {"web_hosts", {" ", ""}}}),
            "domain_front failed: invalid_argument\nweb_hosts names no host: every entry is blank.\nfix: pass each host "
            "fully qualified as \"username/daemon\", or an empty list [] to let every web-capable host serve");
  EXPECT_EQ(console.requests("PATCH", "/api/v1/domains").size(), 3u);
}

// Only a zone that was serving and stopped gets the outage texts: a front
// asked for again, or a zone that was not serving, stopped nothing.
TEST_F(DomainTools, FrontTellsAnOutageOnlyWhenThereIsOne) {
  json edgeLive = domainJSON("blog.example.com", live());
  json edgePending = domainJSON("blog.example.com", {{"claimed", true}});
  json nodeLive = domainJSON("blog.example.com", live({{"front", "node"}, {"node_daemon", "alice/gw"}}));
  json nodePending = domainJSON("blog.example.com", {{"claimed", true}, {"front", "node"}, {"node_daemon", "alice/gw"}});
  struct Case {
    json before, after;
    const char* summary;
    bool warned;
  };
  const Case cases[] = {
      {edgeLive, edgeLive,
       "blog.example.com is still fronted by the shared Halvane edge: nothing changed, and it is serving.", false},
      {edgePending, edgePending,
       "blog.example.com is still fronted by the shared Halvane edge: nothing changed. It is not serving yet.", false},
      {edgeLive, nodeLive, "blog.example.com is now fronted by the user's own node alice/gw. It is still serving.",
       false},
      {edgePending, nodePending,
       "blog.example.com is now fronted by the user's own node alice/gw. It was not serving before this change "
       "either, so nothing stopped: it serves once the new pointing record resolves.",
       false},
      {edgeLive, nodePending,
       "blog.example.com is now fronted by the user's own node alice/gw. It is NOT serving right now: DNS still points "
       "at the old front.",
       true},
  };
  for (const Case& c : cases) {
    console.on("GET", "/api/v1/domains", testkit::json(200, json::array({c.before}).dump()));
    console.on("PATCH", "/api/v1/domains", testkit::json(200, c.after.dump()));
    json args = {{"domain", "blog.example.com"}, {"front", c.after["front"]}};
    if (c.after["front"] == "node") args["node"] = "alice/gw";
    json out = ok("domain_front", args);
    EXPECT_EQ(out["summary"], c.summary);
    EXPECT_EQ(out.contains("warnings"), c.warned) << c.summary;
    for (const json& step : out["next_steps"]) {
      EXPECT_THAT(step.get<std::string>(), Not(HasSubstr("stopped serving"))) << c.summary;
    }
  }
}

TEST_F(DomainTools, UnbindAndRemoveNeedConfirm) {
  EXPECT_EQ(fails("domain_unbind", {{"host", "api.lab.example.com"}, {"confirm", false}}),
            "domain_unbind failed: invalid_argument\nconfirm was false, so nothing changed. This would stop "
            "https://api.lab.example.com serving.\nfix: call again with the same arguments and confirm: true");
  EXPECT_EQ(fails("domain_remove", {{"domain", ".lab.example.com"}, {"confirm", false}}),
            "domain_remove failed: invalid_argument\nconfirm was false, so nothing was removed. This would stop custom "
            "domain *.lab.example.com serving.\nfix: call again with the same arguments and confirm: true");
  EXPECT_EQ(console.count(), 0u);

  console.fallback(testkit::json(200, "{}"));
  json out = ok("domain_unbind", {{"host", "API.lab.example.com"}, {"confirm", true}});
  EXPECT_EQ(out["removed"], "api.lab.example.com");
  EXPECT_EQ(out["summary"], "api.lab.example.com no longer serves. The domain is still the user's.");
  out = ok("domain_remove", {{"domain", ".lab.example.com"}, {"confirm", true}});
  EXPECT_EQ(out["removed"], "custom domain *.lab.example.com");
  EXPECT_EQ(out["summary"], "Removed custom domain *.lab.example.com.");
  auto reqs = console.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "DELETE /api/v1/domains/bindings?host=api.lab.example.com");
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target, "DELETE /api/v1/domains?domain=%2A.lab.example.com&force=true");
}

}  // namespace
}  // namespace mcpserver::testing
