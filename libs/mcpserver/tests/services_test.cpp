/*
 * Checks the JSON that the service_list and service_status tools build from canned Console
 * replies. A shared fixture loads two hosts, their exports and gateways before each test; a test
 * then replaces the replies it cares about, calls a tool expecting success or failure, and
 * compares fields, whole sentences or the requests the Console received. Two table-driven tests
 * run service_status over many host, export and uptime combinations to pin the diagnosis, then the
 * summary and next steps that must agree with it. Replacing a reply works only because a later
 * registration for a route overrides the earlier one, so replies must be set before the tool call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace mcpserver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every test starts from the data in SetUp, and many expected counts come straight from it. Adding
// an app, export, gateway or container port there shifts the totals in the list tests.
struct Services : ToolFixture {
  // service_status of alice/vm1/web on a Console holding just this host and
  // these exports; a null uptime makes the uptime read fail.
  json statusOf(const json& host, const json& exports, const json& uptime) {
    // Replaces both hosts from SetUp, so nothing on alice/db can influence the result.
    topology(json::array({host}));
    // The parameter hides the fixture method of the same name, hence the explicit this.
    this->exports(exports);
    if (uptime.is_null()) {
      // The tool call below must still succeed after this 403: uptime is optional for
      // service_status.
      console.on("GET", "/api/v1/services/uptime", testkit::envelope(403, "scope_denied", "no"));
    } else {
      console.on("GET", "/api/v1/services/uptime", testkit::json(200, uptime.dump()));
    }
    return ok("service_status", {{"target", "alice/vm1/web"}});
  }

  void SetUp() override {
    info();
    limits("alice");
    // alice/vm1 is online and alice/db offline, so both states are covered. The pending_assigned
    // entry is kept apart from proxy_ports here but ends up in the same output list. The gateway
    // port carries an empty proto and an error state, which the list test expects to see merged
    // with the Console's own gateway entry.
    topology(json::array(
        {host("alice/vm1", true,
              {{"apps", {app("web", "http", 8080, {{"public_host", "web-alice.halvane.test"}, {"source", "console"}})}},
               {"proxy_ports", {{{"listen", "127.0.0.1:5432"}, {"target", "alice/db/pg"}, {"proto", "tcp"}}}},
               {"pending_assigned", {{{"listen", "127.0.0.1:6000"}, {"target", "alice/db/cache"}}}},
               {"containers", {{{"name", "api"}, {"ports", {{{"port", 3000}, {"proto", "tcp"}}}}}}}}),
         host("alice/db", false,
              {{"apps", {app("pg", "tcp", 5432)}},
               {"gateway_capable", true},
               {"gateway_ports", {{{"port", 5432}, {"proto", ""}, {"target", "alice/db/pg"}, {"state", "error"}, {"error", "bind refused"}}}}})}));
    // The three exports differ on purpose: blog has no app on its host, web matches an app that
    // has its own public_host, and pgx is a tcp export whose name differs from its container pg.
    exports(json::array(
        {{{"daemon", "alice/vm1"}, {"name", "blog"}, {"container", "blog"}, {"port", 80}, {"proto", "http"}, {"public", true}},
         {{"daemon", "alice/vm1"}, {"name", "web"}, {"container", "web"}, {"port", 8080}, {"proto", "http"}, {"public", true}},
         {{"daemon", "alice/db"}, {"name", "pgx"}, {"container", "pg"}, {"port", 5432}, {"proto", "tcp"}, {"public", true}}}));
    // Only the first gateway has a counterpart in the gateway_ports of alice/db; 7000/udp is known
    // to the Console alone.
    console.on("GET", "/api/v1/gateways",
               testkit::json(200, R"([{"daemon":"alice/db","port":5432,"proto":"","target":"alice/db/pg"},
                                      {"daemon":"alice/db","port":7000,"proto":"udp","target":"alice/vm1/web"}])"));
  }
};

TEST_F(Services, ListAll) {
  // With no arguments the kind defaults to all.
  json out = ok("service_list");
  EXPECT_EQ(out["kind"], "all");
  EXPECT_EQ(out["apps"].size(), 2u);
  EXPECT_EQ(out["apps"][0], json::parse(R"({"target":"alice/vm1/web","daemon":"alice/vm1","app":"web","proto":"http",
      "local_port":8080,"public_url":"https://web-alice.halvane.test","source":"console","host_online":true})"));
  // One entry comes from proxy_ports and one from pending_assigned, in that order.
  ASSERT_EQ(out["proxy_ports"].size(), 2u);
  EXPECT_EQ(out["proxy_ports"][1], json::parse(R"({"daemon":"alice/vm1","listen":"127.0.0.1:6000","target":"alice/db/cache",
      "remove_args":{"daemon":"alice/vm1","listen":"127.0.0.1:6000","confirm":true}})"));
  ASSERT_EQ(out["exports"].size(), 3u);
  // Neither the export nor a running app names a host for blog, so the URL is built from the
  // export name and the username: blog plus alice gives blog-alice.
  EXPECT_EQ(out["exports"][0]["public_url"], "https://blog-alice.halvane.test");
  // remove_args holds ready-made arguments for the removal call, so the export's name appears
  // under the key app.
  EXPECT_EQ(out["exports"][0]["remove_args"], json::parse(R"({"daemon":"alice/vm1","app":"blog","confirm":true})"));
  EXPECT_EQ(out["exports"][1]["public_url"], "https://web-alice.halvane.test");  // the app's own host wins
  EXPECT_FALSE(out["exports"][2].contains("public_url"));                          // tcp gets none
  ASSERT_EQ(out["gateways"].size(), 2u);
  // The empty proto is reported as tcp, both in the entry and in remove_args, and the state and
  // error come from the host's gateway_ports.
  EXPECT_EQ(out["gateways"][0], json::parse(R"({"daemon":"alice/db","port":5432,"proto":"tcp","target":"alice/db/pg",
      "state":"error","error":"bind refused","remove_args":{"daemon":"alice/db","port":5432,"proto":"tcp","confirm":true}})"));
  // No host reports on 7000/udp, so the state is left out rather than guessed.
  EXPECT_FALSE(out["gateways"][1].contains("state"));
  // The candidate is port 3000 of container api, which no export covers.
  EXPECT_EQ(out["candidates"].size(), 1u);
  // 2 apps, 2 proxy ports, 3 exports and 2 gateways make 9; candidates are counted separately.
  EXPECT_EQ(out["summary"], "9 published item(s) and 1 export candidate(s) in kind \"all\".");
  EXPECT_THAT(out["next_steps"][0].get<std::string>(), StartsWith("To check whether one of these actually works"));
}

TEST_F(Services, OneKindForOneHostKeepsEveryListAnArray) {
  // The spaces around the daemon are deliberate: the filter has to trim them to match alice/db.
  json out = ok("service_list", {{"kind", "apps"}, {"daemon", " alice/db "}});
  EXPECT_EQ(out["apps"].size(), 1u);
  EXPECT_EQ(out["apps"][0]["target"], "alice/db/pg");
  // Lists outside the requested kind are empty arrays, not missing keys, so callers can iterate
  // without checking.
  for (const char* k : {"exports", "gateways", "proxy_ports", "candidates"}) EXPECT_EQ(out[k], json::array()) << k;
  // Listing apps must not read exports or gateways at all. This has to run before the calls below,
  // since public_ports does need the gateway list.
  EXPECT_TRUE(console.requests("GET", "/api/v1/exports").empty());
  EXPECT_TRUE(console.requests("GET", "/api/v1/gateways").empty());

  // A public port is a gateway publication.
  json pub = ok("service_list", {{"kind", "public_ports"}});
  EXPECT_EQ(pub["gateways"].size(), 2u);
  // The totals cover only the requested kind, so the existing candidate is counted as 0 here.
  EXPECT_EQ(pub["summary"], "2 published item(s) and 0 export candidate(s) in kind \"public_ports\".");

  json cand = ok("service_list", {{"kind", "candidates"}});
  EXPECT_THAT(cand["next_steps"][0].get<std::string>(), StartsWith("Pick an entry from candidates"));
}

TEST_F(Services, KindValidationAndRequiredLists) {
  // An empty kind is not treated as the default. Argument errors carry this prefix, while failures
  // inside the tool start with the tool's name.
  EXPECT_THAT(fails("service_list", {{"kind", ""}}), StartsWith("validating \"arguments\""));
  EXPECT_THAT(fails("service_list", {{"kind", "apps"}, {"extra", 1}}), StartsWith("validating \"arguments\""));
  // Overrides the good gateway reply. For kind all the gateway list is required, so its failure
  // fails the whole call and the Console's scope_denied code is passed through.
  console.on("GET", "/api/v1/gateways", testkit::envelope(403, "scope_denied", "no", {"read"}));
  EXPECT_THAT(fails("service_list"), StartsWith("service_list failed: scope_denied\n"));
  // The gateway route is still failing here, which shows that kind exports does not depend on it.
  EXPECT_TRUE(ok("service_list", {{"kind", "exports"}})["exports"].size() == 3u);
  // Unlike scope_denied, a 500 with code internal surfaces as console_error.
  console.on("GET", "/api/v1/exports", testkit::envelope(500, "internal", "boom"));
  EXPECT_THAT(fails("service_list", {{"kind", "exports"}}), StartsWith("service_list failed: console_error\n"));
  // The candidates' own export lookup is best effort.
  EXPECT_EQ(ok("service_list", {{"kind", "candidates"}})["candidates"].size(), 1u);
}

TEST_F(Services, StatusOfAHealthyPublicApp) {
  console.on("GET", "/api/v1/health-checks", testkit::json(200, R"([{"daemon":"alice/vm1","app":"web","path":"/healthz","codes":"200","disable":false}])"));
  // Four buckets, each with a different dominant count: unknown 3, down 2 over up 1, offline 3
  // over up 1, and up 3 over one down and one offline. They should render as ".", "!", "_" and "#"
  // in that order.
  console.on("GET", "/api/v1/services/uptime",
             testkit::json(200, R"({"window":"day","buckets":4,"bucket_seconds":60,"end":0,"services":[
               {"target":"alice/vm1/web","uptime_pct":75,"samples":[
                 {"up":0,"down":0,"unknown":3,"offline":0},{"up":1,"down":2,"unknown":0,"offline":0},
                 {"up":1,"down":0,"unknown":0,"offline":3},{"up":3,"down":1,"unknown":0,"offline":1}]}]})"));
  json out = ok("service_status", {{"target", "alice/vm1/web"}, {"window", "day"}});
  EXPECT_EQ(out["kind"], "app");
  EXPECT_EQ(out["public_url"], "https://web-alice.halvane.test");
  // pct equals the uptime_pct of the reply, not the share of probes in the samples: 5 up against 3
  // down would give 62.5.
  EXPECT_EQ(out["uptime"], json::parse(R"({"window":"day","pct":75.0,"buckets":".!_#","has_sample":true})"));
  EXPECT_EQ(out["health_check"], json::parse(R"({"path":"/healthz","codes":"200","disable":false})"));
  // Of the two exports on alice/vm1 only web belongs to this app; blog is left out.
  EXPECT_EQ(out["publications"]["exports"].size(), 1u);
  EXPECT_EQ(out["publications"]["gateways"], json::array());
  EXPECT_EQ(out["diagnosis"], json({"Healthy: the host is connected, the app is serving, and it is published at https://web-alice.halvane.test."}));
  EXPECT_EQ(out["summary"], "App alice/vm1/web is serving at https://web-alice.halvane.test; its host alice/vm1 is online.");
  EXPECT_EQ(out["next_steps"], json({"Check the public URL end to end: curl -fsSI https://web-alice.halvane.test"}));
  EXPECT_FALSE(out.contains("warnings"));
  auto up = console.requests("GET", "/api/v1/services/uptime");
  ASSERT_EQ(up.size(), 1u);
  // The window argument must reach the Console's query, not just be echoed in the output.
  EXPECT_THAT(up[0].target, HasSubstr("window=day"));
  // The slash inside the daemon name has to be percent-encoded in the query.
  EXPECT_THAT(console.requests("GET", "/api/v1/health-checks")[0].target, HasSubstr("daemon=alice%2Fvm1"));
}

TEST_F(Services, PublicURLFromTheConsoleIsQuotedForTheShell) {
  // Unquoted, a shell would run $(id) as a command substitution when the suggested line is pasted.
  // Single quotes keep it literal; a URL without special characters stays bare, as in the healthy
  // case above.
  topology(json::array({host("alice/vm1", true, {{"apps", {app("web", "http", 80, {{"public_host", "x.test/$(id)"}})}}})}));
  json out = ok("service_status", {{"target", "alice/vm1/web"}});
  EXPECT_EQ(out["next_steps"][0], "Check the public URL end to end: curl -fsSI 'https://x.test/$(id)'");
}

// One row of the diagnosis table. want is the complete list of sentences in order, so an extra,
// missing or reordered sentence fails the row.
struct Diagnosis {
  const char* name;
  json host;
  json exports;
  json uptime;  // null: the uptime read fails
  std::vector<std::string> want;
};

TEST_F(Services, Diagnoses) {
  // Builds one export for web; an empty kind leaves the key out, which selects the plain container
  // wording instead of the reverse-proxy one. Port 8081 differs from the 8080 used by the apps in
  // the table, so the port quoted in a sentence reveals its source.
  auto exp = [](const char* kind) {
    json e = {{"daemon", "alice/vm1"}, {"name", "web"}, {"container", "web"}, {"port", 8081}, {"proto", "http"}, {"public", false}};
    if (*kind) e["kind"] = kind;
    return json::array({e});
  };
  // One bucket for web, with no unknown or offline probes, so up and down alone decide the
  // verdict.
  auto uptime = [](double pct, int up, int down) {
    return json{{"window", "hour"}, {"buckets", 1}, {"bucket_seconds", 60}, {"end", 0},
                {"services", {{{"target", "alice/vm1/web"}, {"uptime_pct", pct}, {"samples", {{{"up", up}, {"down", down}, {"unknown", 0}, {"offline", 0}}}}}}}};
  };
  std::string offline = "The host \"alice/vm1\" is NOT connected to the Console (last seen never). Nothing it publishes can serve traffic. Start the halvaned agent on that machine.";
  // Where web is missing from the host, the export's kind, the host's online state and
  // proxy_enabled pick the sentence. An offline host is named before its consequence. With failed
  // probes the port comes from the app (8080) or, lacking one, from the export (8081), and that
  // sentence is added after the export's. An uptime reply without services is no evidence of
  // failure, so that row stays healthy.
  std::vector<Diagnosis> cases = {
      {"export not applied, host online", host("alice/vm1", true), exp(""), nullptr,
       {"The export exists in the Console but the host has not applied it yet, so the app is not serving. Wait a few seconds and call service_status again; if it stays this way, the container or port named in the export does not exist on that host."}},
      {"export not applied, host offline", host("alice/vm1", false), exp(""), nullptr,
       {offline, "The export exists in the Console but the host is offline, so it has never been applied."}},
      {"proxy switch off", host("alice/vm1", true), exp("proxy"), nullptr,
       {"The reverse-proxy export exists in the Console but the HTTP Reverse Proxy is OFF on \"alice/vm1\", so the Console does not push it and the host serves nothing for it. Call host_reverse_proxy_enable with daemon \"alice/vm1\"."}},
      {"proxy switch on, not applied", host("alice/vm1", true, {{"proxy_enabled", true}}), exp("proxy"), nullptr,
       {"The reverse-proxy export exists in the Console but the host has not applied it yet. Wait a few seconds and call service_status again; if it stays this way, the host does not run the gateway role."}},
      {"proxy app with error", host("alice/vm1", true, {{"apps", {app("web", "http", 0, {{"kind", "proxy"}, {"upstream", "http://10.0.0.5"}, {"error", "gateway role off"}})}}}), json::array(), nullptr,
       {"The host is NOT serving this reverse-proxy app: gateway role off. Fix that on the host (its halvaned config) and the app starts serving on the next reconcile."}},
      {"nothing at all", host("alice/vm1", true), json::array(), nullptr,
       {"No app named \"web\" on this host, and no export creates one. Call service_list to see what exists, or service_export_add to publish it."}},
      {"every probe failed", host("alice/vm1", true, {{"apps", {app("web", "http", 8080)}}}), json::array(), uptime(0, 0, 3),
       {"The host is connected but every probe failed: nothing is answering on its local port 8080. Check the container or process is actually running and listening there."}},
      {"every probe failed, no app", host("alice/vm1", true), exp(""), uptime(0, 0, 3),
       {"The export exists in the Console but the host has not applied it yet, so the app is not serving. Wait a few seconds and call service_status again; if it stays this way, the container or port named in the export does not exist on that host.",
        "The host is connected but every probe failed: nothing is answering on its local port 8081. Check the container or process is actually running and listening there."}},
      {"no data says nothing", host("alice/vm1", true, {{"apps", {app("web", "http", 8080)}}}), json::array(),
       json{{"window", "hour"}, {"buckets", 0}, {"bucket_seconds", 60}, {"end", 0}, {"services", json::array()}},
       {"Healthy: the host is connected and the app is serving on the mesh (it has no public URL)."}},
  };
  for (const Diagnosis& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture, so statusOf has to replace hosts, exports and uptime each time
    // to keep a row from seeing its predecessor's data.
    json out = statusOf(c.host, c.exports, c.uptime);
    EXPECT_EQ(out["diagnosis"], json(c.want));
    // A failed read drops the uptime key, while a successful reply with no samples keeps it.
    EXPECT_EQ(out.contains("uptime"), !c.uptime.is_null());
  }
}

// The summary and the next steps speak from the diagnosis's verdict: an
// app that does not serve is never "serving", and a problem is never
// "Nothing to fix here".
TEST_F(Services, SummaryAndNextStepsFollowTheDiagnosis) {
  const std::string fix = "Fix what the diagnosis names, first sentence first, then call service_status again to confirm.";
  const std::string nothing = "Nothing to fix here. Call service_list to see everything this account publishes.";
  // An export with no matching app on the host, meaning it has not been applied.
  json pending = json::array({{{"daemon", "alice/vm1"}, {"name", "web"}, {"container", "web"}, {"port", 8081},
                               {"proto", "http"}, {"public", false}}});
  // Three probes down and none up: the app is listed by its host, yet must count as not serving.
  json failing = {{"window", "hour"}, {"buckets", 1}, {"bucket_seconds", 60}, {"end", 0},
                  {"services", {{{"target", "alice/vm1/web"}, {"uptime_pct", 0},
                                 {"samples", {{{"up", 0}, {"down", 3}, {"unknown", 0}, {"offline", 0}}}}}}}};
  struct Case {
    const char* name;
    json host, exports, uptime;
    std::string summary;
    std::vector<std::string> steps;
  };
  // The fix step leads when the host is online but the app is not serving; an offline host gets
  // the start-the-agent step instead. A public URL adds the curl check even to a broken app. The
  // advice to create a public URL appears for the offline and serving rows, but not beside the fix
  // step.
  const Case cases[] = {
      {"export not applied", host("alice/vm1", true), pending, nullptr,
       "App alice/vm1/web is not serving; its host alice/vm1 is online.", {fix}},
      {"proxy app the host does not serve",
       host("alice/vm1", true,
            {{"apps", {app("web", "http", 0, {{"kind", "proxy"}, {"error", "gateway role off"},
                                             {"public_host", "web-alice.halvane.test"}})}}}),
       json::array(), nullptr, "App alice/vm1/web is not serving at https://web-alice.halvane.test; its host alice/vm1 is online.",
       {fix, "Check the public URL end to end: curl -fsSI https://web-alice.halvane.test"}},
      {"every probe failed", host("alice/vm1", true, {{"apps", {app("web", "http", 8080)}}}), json::array(), failing,
       "App alice/vm1/web is not serving; its host alice/vm1 is online.", {fix}},
      {"host offline", host("alice/vm1", false, {{"apps", {app("web", "http", 8080)}}}), json::array(), nullptr,
       "App alice/vm1/web is not serving; its host alice/vm1 is offline.",
       {"Start the Halvane agent on alice/vm1, then call host_list until it reports online: true.",
        "This app has no public URL. To give it one, call service_export_add with proto \"http\" and public true. For "
        "a non-HTTP service, publish it on a host you own with service_gateway_add."}},
      {"serving", host("alice/vm1", true, {{"apps", {app("web", "http", 8080)}}}), json::array(), nullptr,
       "App alice/vm1/web is serving; its host alice/vm1 is online.",
       {"This app has no public URL. To give it one, call service_export_add with proto \"http\" and public true. For "
        "a non-HTTP service, publish it on a host you own with service_gateway_add."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json out = statusOf(c.host, c.exports, c.uptime);
    EXPECT_EQ(out["summary"], c.summary);
    EXPECT_EQ(out["next_steps"], json(c.steps));
    // Guards the table itself: if a row were edited to end with this sentence, the exact
    // comparison above could pass but this would still fail.
    EXPECT_NE(out["next_steps"].back(), nothing);
  }
}

TEST_F(Services, HostTargetsAndTargetErrors) {
  // A target with two parts names a host, so the result has no app key and covers everything tied
  // to that host.
  json db = ok("service_status", {{"target", "alice/db"}});
  EXPECT_EQ(db["kind"], "host");
  EXPECT_FALSE(db.contains("app"));
  EXPECT_EQ(db["publications"]["exports"].size(), 1u);
  EXPECT_EQ(db["publications"]["proxy_ports"].size(), 2u);  // both ports on vm1 reach alice/db/...
  EXPECT_EQ(db["summary"], "Host alice/db is offline and serves 1 app(s).");
  EXPECT_EQ(db["next_steps"][0], "Start the Halvane agent on alice/db, then call host_list until it reports online: true.");
  // Uptime is read for app targets only.
  EXPECT_TRUE(console.requests("GET", "/api/v1/services/uptime").empty());

  // Only the topology changes; the SetUp exports for alice/vm1 remain. The host still counts as
  // publishing no apps, so the verdict and the count of 0 follow the apps the host reports, not
  // its exports.
  topology(json::array({host("alice/vm1", true)}));
  json empty = ok("service_status", {{"target", "alice/vm1"}});
  EXPECT_EQ(empty["diagnosis"], json({"This host publishes no apps yet. Call service_list with kind \"candidates\" to see what it could publish."}));
  EXPECT_EQ(empty["summary"], "Host alice/vm1 is online and serves 0 app(s).");

  // One part is neither a host nor an app, so the message explains both forms and where to copy a
  // value from.
  EXPECT_EQ(fails("service_status", {{"target", "vm1"}}),
            "service_status failed: invalid_argument\ntarget \"vm1\" is not a Halvane target.\n"
            "A target is \"username/daemon/app\" (an app) or \"username/daemon\" (a host).\n"
            "fix: call service_list (no arguments) and copy a value from an item's \"target\" field, or host_list for a host");
  // This has the right three parts but an invalid app name, so counting slashes alone is not
  // enough.
  EXPECT_THAT(fails("service_status", {{"target", "alice/vm1/Bad App"}}),
              ::testing::AllOf(StartsWith("service_status failed: invalid_argument\n"), HasSubstr("fix: call service_list (no arguments)")));
  // Well formed but unknown, so the advice points to host_list instead of service_list.
  EXPECT_EQ(fails("service_status", {{"target", "alice/nope"}}),
            "service_status failed: invalid_argument\nno host named \"alice/nope\" in this account.\n"
            "fix: call host_list and copy an exact \"daemon\" value");
  // The window is limited to set values and is rejected as an argument error, without the tool's
  // own failure prefix.
  EXPECT_THAT(fails("service_status", {{"target", "alice/vm1"}, {"window", "year"}}), StartsWith("validating \"arguments\""));
}

TEST_F(Services, PrivatePublicURLWarns) {
  topology(json::array({host("alice/vm1", true, {{"apps", {app("web", "http", 80, {{"public_host", "10.0.0.9"}})}}})}));
  json out = ok("service_status", {{"target", "alice/vm1/web"}});
  ASSERT_EQ(out["warnings"].size(), 1u);
  EXPECT_THAT(out["warnings"][0].get<std::string>(), StartsWith("public_url resolves to \"10.0.0.9\""));
}

}  // namespace
}  // namespace mcpserver::testing
