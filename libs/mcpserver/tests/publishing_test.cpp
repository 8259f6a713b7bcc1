// The publishing tools against a scripted Console: what each sends, the
// warnings it reads from the topology first, the arguments objects that undo
// it, and the local checks that keep a bad argument away from the Console.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "emulator_fixture.h"
#include "fixture.h"

namespace mcpserver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// One host for each situation the tools tell apart; the second argument of host() is whether it is
// online. vm1 reports two containers with ports, bare reports none, off has a container without
// ports, and offbare is offline with nothing. gw is a gateway with the proxy switch on and a
// sign-in app but no web option, while gwoff has the gateway role and the web option but not the
// switch.
json hosts() {
  return json::array(
      {host("alice/vm1", true,
            {{"containers",
              {{{"name", "My.App"}, {"ports", {{{"port", 80}, {"proto", "tcp"}}}}},
               {{"name", "api"}, {"ports", {{{"port", 3000}, {"proto", "tcp"}}}}}}}}),
       host("alice/bare", true),
       host("alice/off", false, {{"containers", {{{"name", "api"}, {"ports", json::array()}}}}}),
       host("alice/offbare", false),
       host("alice/gw", true,
            {{"gateway_capable", true},
             {"proxy_enabled", true},
             {"apps", {app("site", "http", 8080, {{"auth", "halvane"}, {"public_host", "site-alice.halvane.test"}})}}}),
       host("alice/gwoff", true, {{"gateway_capable", true}, {"web_capable", true}})});
}

// Scripts a Console that answers the reads and accepts the changes, so that a test only has to
// override the reply it is about.
struct Publishing : ToolFixture {
  void SetUp() override {
    info();
    limits("alice");
    topology(hosts());
    // The changes are answered with an empty object, so under these defaults what a tool reports
    // about its change has to come from its arguments and the topology, not from the reply.
    for (const char* m : {"POST", "DELETE"}) {
      for (const char* p : {"/api/v1/exports", "/api/v1/gateways", "/api/v1/proxy-ports", "/api/v1/app-viewers"}) {
        console.on(m, p, testkit::json(200, "{}"));
      }
    }
  }
  // Expects exactly one such request since the test began, so it also proves that no refused call
  // got through. With no request it returns null JSON, and the caller's comparison fails without
  // reading an empty list.
  json sent(const char* method, const char* path) {
    auto rs = console.requests(method, path);
    EXPECT_EQ(rs.size(), 1u) << method << " " << path;
    return rs.empty() ? json() : json::parse(rs.back().body);
  }
  // Same single-request rule as sent(), but for the path with its query string, which is where the
  // DELETE calls carry their arguments.
  std::string target(const char* method, const char* path) {
    auto rs = console.requests(method, path);
    EXPECT_EQ(rs.size(), 1u) << method << " " << path;
    return rs.empty() ? "" : rs.back().target;
  }
  // Counts the requests that are not GET. The topology may be read by a call that is then refused,
  // so these tests check that nothing was changed and not that nothing was sent.
  size_t changes() {
    size_t n = 0;
    for (const auto& r : console.requests()) n += r.method != "GET";
    return n;
  }
};

TEST_F(Publishing, ExportAddBorrowsTheContainerNameAndCarriesItsUndo) {
  // No app and no proto are passed. The name is borrowed from the container and made valid,
  // "My.App" becoming "my-app", and the spaces around the daemon are trimmed.
  json out = ok("service_export_add", {{"daemon", " alice/vm1 "}, {"container", "My.App"}, {"port", 80}});
  // The defaults are sent explicitly: proto "http", public false and auth "none". The container
  // keeps its original spelling, since only the app name is normalized.
  EXPECT_EQ(sent("POST", "/api/v1/exports"),
            json::parse(R"({"daemon":"alice/vm1","name":"my-app","container":"My.App","port":80,"proto":"http",
                            "public":false,"auth":"none"})"));
  EXPECT_EQ(out["target"], "alice/vm1/my-app");
  // A complete arguments object for service_export_remove, confirm included, so that it can be
  // passed on unchanged.
  EXPECT_EQ(out["remove_args"], json::parse(R"({"daemon":"alice/vm1","app":"my-app","confirm":true})"));
  // Fields with nothing to say are left out: there is no sign-in, no public address, and vm1 is
  // online and does report port 80 for My.App.
  EXPECT_FALSE(out.contains("auth"));
  EXPECT_FALSE(out.contains("public_url"));
  EXPECT_FALSE(out.contains("warnings"));
  EXPECT_EQ(out["summary"], "Exported container My.App port 80 on alice/vm1 as app \"my-app\".");
  EXPECT_EQ(out["next_steps"], json::parse(R"([
      "Call service_status with target \"alice/vm1/my-app\" to confirm the host applied the export.",
      "To reach it from another host, call service_proxy_port_add with this target. To give it a public HTTPS URL, call service_export_add again with proto \"http\" and public true.",
      "To undo this, pass remove_args verbatim to service_export_remove."])"));
}

TEST_F(Publishing, ExportAddChecksLocallyFirst) {
  // Each detail is the start of the second line of the error, right after the tool name and code.
  // Ports 0 and 65536 are the nearest values outside the valid range of 1 to 65535.
  struct Case {
    json args;
    const char* detail;
  } cases[] = {
      {{{"daemon", "alice/vm1"}, {"port", 80}}, "neither container nor host was given, so there is nothing to publish."},
      {{{"daemon", "alice/vm1"}, {"port", 80}, {"host", "127.0.0.1"}},
       "a host-port export has no container name to borrow, so \"app\" is required."},
      {{{"daemon", "vm1"}, {"port", 80}, {"container", "api"}}, "daemon \"vm1\" is not a fully qualified host name."},
      {{{"daemon", "alice/vm1"}, {"port", 80}, {"container", "api"}, {"app", "Bad_Name"}}, "invalid name \"Bad_Name\""},
      {{{"daemon", "alice/vm1"}, {"port", 0}, {"container", "api"}}, "port 0 is not a TCP/UDP port number."},
      {{{"daemon", "alice/vm1"}, {"port", 65536}, {"container", "api"}}, "port 65536 is not a TCP/UDP port number."},
      {{{"daemon", "alice/vm1"}, {"port", 80}, {"container", "api"}, {"proto", "tcp"}, {"auth", "halvane"}},
       "auth \"halvane\" needs proto \"http\", but this export is \"tcp\"."},
  };
  for (const auto& c : cases) {
    std::string err = fails("service_export_add", c.args);
    // The detail is anchored to the start, so a case that trips a different check first fails
    // here.
    EXPECT_THAT(err, StartsWith(std::string("service_export_add failed: invalid_argument\n") + c.detail)) << c.args;
    EXPECT_THAT(err, HasSubstr("\nfix: ")) << c.args;
  }
  // A proto outside the schema is refused earlier, while the arguments are validated, so the error
  // does not have the tool's own failed/fix form.
  EXPECT_THAT(fails("service_export_add", {{"daemon", "alice/vm1"}, {"port", 80}, {"container", "api"}, {"proto", "ftp"}}),
              StartsWith("validating \"arguments\""));
  // Not even a GET went out: these checks run before the topology is read.
  EXPECT_TRUE(console.requests().empty());
}

TEST_F(Publishing, ExportWarningsComeFromTheTopologyAndTheExportIsMadeAnyway) {
  // Warnings are listed in the order the tool must give them, as prefixes. The api container on
  // alice/off reports no ports, so that case gets both the offline and the port warning.
  // alice/offbare gets just the offline one, since an absent container list is not held against a
  // host that is down.
  struct Case {
    const char* daemon;
    const char* container;
    std::vector<std::string> warnings;
  } cases[] = {
      {"alice/nope", "api", {"host \"alice/nope\" is not in this account's topology yet."}},
      {"alice/off", "api", {"host \"alice/off\" is offline right now.", "container \"api\" on \"alice/off\" does not report port 80."}},
      {"alice/offbare", "api", {"host \"alice/offbare\" is offline right now."}},
      {"alice/bare", "api", {"host \"alice/bare\" reports no containers (container discovery may be off there)"}},
      {"alice/vm1", "api", {"container \"api\" on \"alice/vm1\" does not report port 80."}},
      {"alice/vm1", "ghost", {"host \"alice/vm1\" does not report a container named \"ghost\", so this export will not resolve."}},
      {"alice/vm1", "My.App", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.daemon) + " " + c.container);
    json out = ok("service_export_add", {{"daemon", c.daemon}, {"container", c.container}, {"port", 80}});
    // The tool leaves the key out when there is nothing to warn about, so a missing key is read as
    // an empty list to match the last case.
    std::vector<std::string> got = out.value("warnings", std::vector<std::string>{});
    // Sizes must agree before the loop indexes c.warnings by the position in got.
    ASSERT_EQ(got.size(), c.warnings.size()) << out.dump(2);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_THAT(got[i], StartsWith(c.warnings[i]));
  }
  // One export per case: none of these warnings holds the change back.
  EXPECT_EQ(console.requests("POST", "/api/v1/exports").size(), std::size(cases));
}

TEST_F(Publishing, PublicExportReadsItsURLBackOrMintsIt) {
  // The route is already published: the topology read after the change has it.
  json routed = hosts();
  // Element 0 is alice/vm1; it gains an app "web" with a public host name, as if the route had
  // gone live.
  routed[0]["apps"] = {app("web", "http", 80, {{"public_host", "web-alice.halvane.test"}})};
  // The replies are used in order. The first read, before the change, serves the warnings, and the
  // second, after it, finds the route.
  console.script("GET", "/api/v1/topology", {topologyReply(hosts()), topologyReply(routed)});
  json out = ok("service_export_add",
                {{"daemon", "alice/vm1"}, {"container", "My.App"}, {"port", 80}, {"app", "web"}, {"public", true}});
  EXPECT_EQ(out["public_url"], "https://web-alice.halvane.test");
  EXPECT_FALSE(out.contains("warnings")) << out.dump(2);
  EXPECT_EQ(out["summary"],
            "Exported container My.App port 80 on alice/vm1 as app \"web\". It is published at "
            "https://web-alice.halvane.test.");
  EXPECT_EQ(out["next_steps"][0], "Verify from anywhere: curl -fsSI https://web-alice.halvane.test");
  // A public export reads the topology twice, once on each side of the POST.
  EXPECT_EQ(console.requests("GET", "/api/v1/topology").size(), 2u);

  // Not yet: the minted address, and a warning that it is not confirmed.
  topology(hosts());
  // api does report port 3000, so the unconfirmed route is the one thing left to warn about.
  out = ok("service_export_add",
           {{"daemon", "alice/vm1"}, {"container", "api"}, {"port", 3000}, {"public", true}, {"auth", "halvane"}});
  // Minted from the app and the username: "api" and "alice" give api-alice in front of the domain.
  EXPECT_EQ(out["public_url"], "https://api-alice.halvane.test");
  EXPECT_EQ(out["auth"], "halvane");
  ASSERT_EQ(out["warnings"].size(), 1u);
  EXPECT_THAT(out["warnings"][0].get<std::string>(), StartsWith("the Console has not published this route yet"));
  // With the sign-in on and no viewers added yet, the owner is the only one who gets in, so the
  // steps point to the viewer tool.
  EXPECT_THAT(out["next_steps"][2].get<std::string>(),
              StartsWith("Only you can open it right now. Call service_viewer_add with target \"alice/vm1/api\""));
  EXPECT_EQ(out["next_steps"].size(), 5u);

  // Raw protocols get no hostname, and are told where a public port comes from.
  out = ok("service_export_add", {{"daemon", "alice/vm1"}, {"container", "api"}, {"port", 3000}, {"app", "dns"},
                                  {"proto", "udp"}, {"public", true}});
  // For a raw protocol an address is neither read back nor minted, although public was asked for.
  EXPECT_FALSE(out.contains("public_url"));
  EXPECT_THAT(out["warnings"][0].get<std::string>(),
              StartsWith("public was true but proto is \"udp\": only http apps get a public HTTPS hostname. To publish "
                         "raw udp publicly, call service_gateway_add"));
}

TEST_F(Publishing, PublicExportMadeButNotReadBackIsNoFailure) {
  // The topology read after the change fails: the URL is minted, and the
  // warning says the route could not be confirmed.
  console.script("GET", "/api/v1/topology", {topologyReply(hosts()), testkit::envelope(500, "internal", "db locked")});
  // The POST has already succeeded when the second topology read fails, so reporting a failure
  // would invite the client to make the same export again.
  json out = ok("service_export_add", {{"daemon", "alice/vm1"}, {"container", "api"}, {"port", 3000}, {"public", true}});
  // The username is still available here, so the address can be minted without the topology.
  EXPECT_EQ(out["public_url"], "https://api-alice.halvane.test");
  ASSERT_EQ(out["warnings"].size(), 1u);
  EXPECT_THAT(out["warnings"][0].get<std::string>(),
              StartsWith("The export was created, but the topology could not be read back to confirm its route "
                         "(console_error: "));

  // Neither the route nor the username: no URL at all, and the warning says
  // which read failed and where to look instead.
  topology(hosts());
  // Limits supplies the username that minting needs. The app "api2" is not in the topology either,
  // so both sources of an address are gone.
  console.on("GET", "/api/v1/limits", testkit::envelope(500, "internal", "db locked"));
  nowSecs += 120;  // past the session cache
  out = ok("service_export_add",
           {{"daemon", "alice/vm1"}, {"container", "api"}, {"port", 3000}, {"app", "api2"}, {"public", true}});
  // No address is given in place of a guessed one, and the warning names the exact target to look
  // up.
  EXPECT_FALSE(out.contains("public_url"));
  ASSERT_EQ(out["warnings"].size(), 1u);
  EXPECT_THAT(out["warnings"][0].get<std::string>(),
              StartsWith("The export was created, but its public URL could not be worked out (console_error: "));
  EXPECT_THAT(out["warnings"][0].get<std::string>(), HasSubstr("service_status with target \"alice/vm1/api2\""));
  // Both calls made their export, in spite of the failed reads after it.
  EXPECT_EQ(console.requests("POST", "/api/v1/exports").size(), 2u);

  // A failure before the change is still the call's failure.
  console.on("GET", "/api/v1/topology", testkit::envelope(500, "internal", "db locked"));
  // Here the read that comes before the POST fails, so the call stops with the Console's error.
  EXPECT_THAT(fails("service_export_add", {{"daemon", "alice/vm1"}, {"container", "api"}, {"port", 3000}}),
              StartsWith("service_export_add failed: console_error\n"));
  // Still two, so the failed call did not send its export.
  EXPECT_EQ(console.requests("POST", "/api/v1/exports").size(), 2u);
}

TEST_F(Publishing, ReverseProxyAdd) {
  // The headers are given as an object with X-B first and the scheme is in capitals, to show below
  // what is reordered and what is passed on as written.
  json out = ok("service_reverse_proxy_add",
                {{"daemon", "alice/gw"},
                 {"app", "nas"},
                 {"upstream", "HTTPS://nas.lan:5001/ui"},
                 {"auth", "halvane"},
                 {"request_headers", {{"X-B", "2"}, {"X-A", "1"}}},
                 {"upstream_host", true}});
  // The header object becomes a list of name/value pairs ordered by name. The upstream keeps its
  // spelling, port is sent as 0, and there is no container key, because the target is the upstream
  // and not a container.
  EXPECT_EQ(sent("POST", "/api/v1/exports"),
            json::parse(R"({"daemon":"alice/gw","name":"nas","port":0,"proto":"http","public":false,"auth":"halvane",
                            "kind":"proxy","upstream":"HTTPS://nas.lan:5001/ui",
                            "proxy":{"request_headers":[{"name":"X-A","value":"1"},{"name":"X-B","value":"2"}],
                                     "upstream_host":true}})"));
  EXPECT_EQ(out["summary"], "Added reverse proxy host alice/gw/nas: alice/gw proxies to HTTPS://nas.lan:5001/ui.");
  EXPECT_EQ(out["remove_args"], json::parse(R"({"daemon":"alice/gw","app":"nas","confirm":true})"));
  // gw has the gateway role and the proxy switch, which are required, but not the web option,
  // which is only worth a warning.
  ASSERT_EQ(out["warnings"].size(), 1u);
  EXPECT_THAT(out["warnings"][0].get<std::string>(), StartsWith("alice/gw does not run the web option"));
  EXPECT_EQ(out["next_steps"].size(), 3u);
  // The viewer step is there because auth is "halvane"; without a viewer list the sign-in would
  // admit nobody else.
  EXPECT_THAT(out["next_steps"][2].get<std::string>(),
              StartsWith("Allow visitors: call service_viewer_add with target \"alice/gw/nas\""));

  // The fix is checked as well as the detail, because it differs by cause: vm1 lacks the role
  // altogether, while gwoff has it and just needs the switch turned on.
  struct Case {
    json args;
    const char* detail;
    const char* fix;
  } cases[] = {
      {{{"daemon", "alice/vm1"}, {"app", "x"}, {"upstream", "http://10.0.0.1"}},
       "host alice/vm1 does not run the gateway role.", "a reverse proxy is served by a gateway host"},
      {{{"daemon", "alice/gwoff"}, {"app", "x"}, {"upstream", "http://10.0.0.1"}},
       "the HTTP Reverse Proxy switch is off on alice/gwoff.", "call host_reverse_proxy_enable with daemon alice/gwoff first"},
      {{{"daemon", "alice/gw"}, {"app", " "}, {"upstream", "http://10.0.0.1"}},
       "a proxy host has no container name to borrow, so \"app\" is required.", "pass an \"app\" name"},
      {{{"daemon", "alice/gw"}, {"app", "x"}, {"upstream", "10.0.0.1:80"}},
       "upstream \"10.0.0.1:80\" has no http:// or https:// scheme.", "write the upstream as http(s)://host[:port][/prefix]"},
      {{{"daemon", "gw"}, {"app", "x"}, {"upstream", "http://10.0.0.1"}}, "daemon \"gw\" is not a fully qualified host name.",
       "a host is \"username/daemon\", for example 'alice/gw1'. Call host_list and copy a \"daemon\" value of a "
       "gateway_capable host"},
  };
  for (const auto& c : cases) {
    // The first two cases depend on the topology, so they cannot be decided from the arguments
    // alone.
    std::string err = fails("service_reverse_proxy_add", c.args);
    EXPECT_THAT(err, StartsWith(std::string("service_reverse_proxy_add failed: invalid_argument\n") + c.detail + "\nfix: " +
                                c.fix))
        << c.args;
  }
  // The one change is the successful add at the top; none of the refused cases reached the Console
  // with a POST.
  EXPECT_EQ(changes(), 1u);
}

TEST_F(Publishing, GatewayAddWarnsAndRemoveNeedsConfirm) {
  // Chosen to raise all three warnings at once: vm1 does not report the gateway role, 443 is below
  // 1024, and site on alice/gw requires a sign-in.
  json out = ok("service_gateway_add", {{"daemon", "alice/vm1"}, {"port", 443}, {"target", "alice/gw/site"}});
  // The publication is made in spite of the warnings, with proto defaulting to "tcp".
  EXPECT_EQ(sent("POST", "/api/v1/gateways"),
            json::parse(R"({"daemon":"alice/vm1","port":443,"proto":"tcp","target":"alice/gw/site"})"));
  ASSERT_EQ(out["warnings"].size(), 3u) << out.dump(2);
  EXPECT_THAT(out["warnings"][0].get<std::string>(), StartsWith("host \"alice/vm1\" does not report the gateway role"));
  EXPECT_THAT(out["warnings"][1].get<std::string>(), StartsWith("port 443 is below 1024."));
  EXPECT_THAT(out["warnings"][2].get<std::string>(),
              StartsWith("alice/gw/site requires a Halvane sign-in, but a gateway port does NOT enforce it"));
  // The gateway port forwards past the sign-in, so the warning has to name the very address at
  // which the app becomes open.
  EXPECT_THAT(out["warnings"][2].get<std::string>(), HasSubstr("anyone who can reach alice/vm1:443 reaches the app"));
  EXPECT_EQ(out["summary"], "Published alice/gw/site on alice/vm1 port 443/tcp.");
  // Includes the defaulted proto, so the removal addresses exactly the port that was published.
  EXPECT_EQ(out["remove_args"], json::parse(R"({"daemon":"alice/vm1","port":443,"proto":"tcp","confirm":true})"));

  // An app target has three parts, as in alice/gw/site; alice/gw names only a host.
  EXPECT_THAT(fails("service_gateway_add", {{"daemon", "alice/gw"}, {"port", 443}, {"target", "alice/gw"}}),
              StartsWith("service_gateway_add failed: invalid_argument\ntarget \"alice/gw\" is not a Halvane app target."));
  EXPECT_THAT(fails("service_gateway_add", {{"daemon", "gw"}, {"port", 443}, {"target", "alice/gw/site"}}),
              HasSubstr("\nfix: a gateway host is \"username/daemon\", for example 'alice/vps'."));
  EXPECT_THAT(fails("service_gateway_add", {{"daemon", "alice/gw"}, {"port", 0}, {"target", "alice/gw/site"}}),
              HasSubstr("port 0 is not a TCP/UDP port number.\nfix: pass the port the gateway host should listen on"));

  // proto is not passed, yet the refusal says 443/tcp, so the default is applied before the
  // message is built.
  std::string dry = fails("service_gateway_remove", {{"daemon", "alice/vm1"}, {"port", 443}, {"confirm", false}});
  EXPECT_EQ(dry,
            "service_gateway_remove failed: invalid_argument\nconfirm was false, so nothing was removed. This would "
            "stop gateway port 443/tcp on alice/vm1 forwarding.\nfix: call again with the same arguments and confirm: "
            "true");
  // A blank daemon is trimmed to nothing and refused even though confirm is true.
  EXPECT_THAT(fails("service_gateway_remove", {{"daemon", " "}, {"port", 443}, {"confirm", true}}),
              HasSubstr("daemon and port are required."));
  // Neither refusal above sent a DELETE; this must be checked before the real removal below.
  EXPECT_TRUE(console.requests("DELETE", "/api/v1/gateways").empty());
  // Feeds the object from the add call straight back, which proves that it is accepted verbatim
  // and undoes that same port.
  json gone = ok("service_gateway_remove", out["remove_args"]);
  // The slash in the host name is percent-encoded as %2F because it travels in the query string.
  EXPECT_EQ(target("DELETE", "/api/v1/gateways"), "/api/v1/gateways?daemon=alice%2Fvm1&port=443&proto=tcp");
  EXPECT_EQ(gone["removed"], "gateway port 443/tcp on alice/vm1");
  EXPECT_EQ(gone["summary"], "Removed gateway port 443/tcp on alice/vm1.");
}

TEST_F(Publishing, ProxyPortListenIsCheckedAtTheFirstColon) {
  // The address is split at its first colon. For "[::1]:5432" that leaves ":1]:5432" as the port,
  // which is not a number, so a bracketed IPv6 address is refused. An empty host or port is "not
  // host:port", and "-5" has no port number because of the sign. The twenty nines are all digits
  // but overflow 64 bits, and are reported as unusable, not as a missing number.
  struct Case {
    const char* listen;
    const char* detail;  // null: accepted
  } cases[] = {
      {"127.0.0.1:80", "listen port 80 is not usable: the Halvane agent runs unprivileged, so the port must be between 1024 and 65535"},
      {"h:99999999999999999999", "listen port 99999999999999999999 is not usable"},
      {"5432", "listen \"5432\" is not host:port"},
      {":5432", "listen \":5432\" is not host:port"},
      {"127.0.0.1:", "listen \"127.0.0.1:\" is not host:port"},
      {"[::1]:5432", "listen \"[::1]:5432\" has no port number"},
      {"localhost:-5", "listen \"localhost:-5\" has no port number"},
      {" 0.0.0.0:6000 ", nullptr},
  };
  for (const auto& c : cases) {
    json args = {{"daemon", "alice/vm1"}, {"listen", c.listen}, {"target", "alice/gw/site"}};
    // The one accepted case. The spaces around it are trimmed, and the trimmed form is what the
    // result, the steps and the undo object all use.
    if (!c.detail) {
      json out = ok("service_proxy_port_add", args);
      EXPECT_EQ(out["listen"], "0.0.0.0:6000");
      EXPECT_EQ(out["next_steps"][0],
                "On alice/vm1, connect to 0.0.0.0:6000 as if the service were local (for example: curl "
                "http://0.0.0.0:6000/ or psql -h 0.0.0.0).");
      EXPECT_EQ(out["remove_args"], json::parse(R"({"daemon":"alice/vm1","listen":"0.0.0.0:6000","confirm":true})"));
      continue;
    }
    std::string err = fails("service_proxy_port_add", args);
    EXPECT_THAT(err, StartsWith(std::string("service_proxy_port_add failed: invalid_argument\n") + c.detail)) << c.listen;
    // One fix serves all the refusals, whichever part of the address was wrong.
    EXPECT_THAT(err, HasSubstr("\nfix: pass host:port with a port above 1023, for example '127.0.0.1:5432'.")) << c.listen;
  }
  // Runs after the loop, so the single-request check in sent() also shows that none of the refused
  // addresses was posted.
  EXPECT_EQ(sent("POST", "/api/v1/proxy-ports"),
            json::parse(R"({"daemon":"alice/vm1","listen":"0.0.0.0:6000","proto":"tcp","target":"alice/gw/site"})"));

  // Without confirm the call fails, but its message names what would have been closed.
  std::string dry = fails("service_proxy_port_remove", {{"daemon", "alice/vm1"}, {"listen", "0.0.0.0:6000"}, {"confirm", false}});
  EXPECT_THAT(dry, HasSubstr("\nconfirm was false, so nothing was closed. This would close proxy port 0.0.0.0:6000 on alice/vm1.\n"));
  json gone = ok("service_proxy_port_remove", {{"daemon", "alice/vm1"}, {"listen", "0.0.0.0:6000"}, {"confirm", true}});
  // A proxy port is identified by host and listen address alone, so no proto is sent; the colon is
  // encoded as %3A.
  EXPECT_EQ(target("DELETE", "/api/v1/proxy-ports"), "/api/v1/proxy-ports?daemon=alice%2Fvm1&listen=0.0.0.0%3A6000");
  EXPECT_EQ(gone["summary"], "Closed proxy port 0.0.0.0:6000 on alice/vm1.");
}

TEST_F(Publishing, ExportRemove) {
  // A refusal that doubles as a preview: it spells out the full target and the loss of the public
  // URL before anything is done.
  EXPECT_EQ(fails("service_export_remove", {{"daemon", "alice/vm1"}, {"app", "web"}, {"confirm", false}}),
            "service_export_remove failed: invalid_argument\nconfirm was false, so nothing was removed. This would "
            "unpublish export alice/vm1/web, including its public URL if it has one.\nfix: call again with the same "
            "arguments and confirm: true");
  // confirm is true here, so it is the empty app that stops the call.
  EXPECT_THAT(fails("service_export_remove", {{"daemon", "alice/vm1"}, {"app", ""}, {"confirm", true}}),
              HasSubstr("\nboth daemon and app are required.\n"));
  // Neither refusal changed anything, so the DELETE checked below can only come from the confirmed
  // call.
  EXPECT_EQ(changes(), 0u);
  json out = ok("service_export_remove", {{"daemon", "alice/vm1"}, {"app", "web"}, {"confirm", true}});
  // The tool's "app" argument is called "name" in the Console's query.
  EXPECT_EQ(target("DELETE", "/api/v1/exports"), "/api/v1/exports?daemon=alice%2Fvm1&name=web");
  EXPECT_EQ(out["removed"], "export alice/vm1/web");
  EXPECT_EQ(out["summary"], "Removed export alice/vm1/web. The container on the machine is untouched.");
}

TEST_F(Publishing, ViewerAddListsTheViewersOrSaysWhyItCannot) {
  // The list is deliberately not in alphabetical order, to show that the result keeps the
  // Console's order.
  console.on("GET", "/api/v1/app-viewers",
             testkit::json(200, R"([{"target":"alice/vm1/web","viewer":"carol"},{"target":"alice/vm1/web","viewer":"bob"}])"));
  // The user is trimmed before it is sent, so neither the stored viewer nor the undo object
  // carries the spaces.
  json out = ok("service_viewer_add", {{"target", "alice/vm1/web"}, {"user", " bob "}});
  EXPECT_EQ(sent("POST", "/api/v1/app-viewers"), json::parse(R"({"target":"alice/vm1/web","viewer":"bob"})"));
  // The list is requested for this target alone, with both slashes encoded.
  EXPECT_EQ(console.requests("GET", "/api/v1/app-viewers")[0].target, "/api/v1/app-viewers?target=alice%2Fvm1%2Fweb");
  EXPECT_EQ(out["viewers"], json::parse(R"(["carol","bob"])"));
  EXPECT_EQ(out["remove_args"], json::parse(R"({"target":"alice/vm1/web","user":"bob","confirm":true})"));
  EXPECT_EQ(out["summary"], "bob may now open alice/vm1/web after signing in to Halvane.");
  ASSERT_EQ(out["warnings"].size(), 1u);  // no such app, so no gate
  EXPECT_THAT(out["warnings"][0].get<std::string>(),
              StartsWith("alice/vm1/web does not currently require a Halvane sign-in, so this list changes nothing"));

  // A gated app, whose list cannot be read back: the viewer was added all
  // the same, so the call succeeds and says what it could not confirm.
  console.on("GET", "/api/v1/app-viewers", testkit::envelope(503, "unavailable", "try later"));
  // site does require a sign-in, so the warning about a list that changes nothing is absent and
  // the failed read is the only one.
  out = ok("service_viewer_add", {{"target", "alice/gw/site"}, {"user", "carol"}});
  // The key is left out and not returned as an empty list, which would read as nobody being
  // allowed.
  EXPECT_FALSE(out.contains("viewers"));
  ASSERT_EQ(out["warnings"].size(), 1u);
  EXPECT_THAT(out["warnings"][0].get<std::string>(),
              StartsWith("carol was added, but the viewer list could not be read back to confirm it (console_error: "));

  EXPECT_THAT(fails("service_viewer_add", {{"target", "alice/gw/site"}, {"user", ""}}),
              HasSubstr("\nno user was given, so there is nobody to allow.\nfix: pass \"user\""));
  // Replaces the accepting reply of SetUp. When the add itself is refused the call must fail,
  // unlike when the later read does.
  console.on("POST", "/api/v1/app-viewers", testkit::envelope(404, "not_found", "no such user: dave"));
  EXPECT_THAT(fails("service_viewer_add", {{"target", "alice/gw/site"}, {"user", "dave"}}),
              StartsWith("service_viewer_add failed: not_found\n"));
}

TEST_F(Publishing, ViewerRemoveWithoutConfirmOnlySaysWhatItWouldDo) {
  // Unlike the export, gateway and proxy port removals, this one treats a missing confirmation as
  // a success that did nothing, so the answer is read with ok() and not fails().
  json dry = ok("service_viewer_remove", {{"target", "alice/gw/site"}, {"user", "bob"}, {"confirm", false}});
  EXPECT_EQ(dry["summary"], "Not removed: confirm was false. This would stop bob opening alice/gw/site.");
  EXPECT_EQ(dry["next_steps"], json::parse(R"(["Call again with confirm: true to remove them."])"));
  // The summary says nothing was removed, and this confirms that no request tried to.
  EXPECT_EQ(changes(), 0u);
  json out = ok("service_viewer_remove", {{"target", "alice/gw/site"}, {"user", "bob"}, {"confirm", true}});
  EXPECT_EQ(target("DELETE", "/api/v1/app-viewers"), "/api/v1/app-viewers?target=alice%2Fgw%2Fsite&viewer=bob");
  EXPECT_EQ(out["summary"], "bob can no longer open alice/gw/site.");
  EXPECT_EQ(out["next_steps"][1], "Call service_status with target \"alice/gw/site\" to see who is still allowed.");
  // A user of spaces alone is trimmed to nothing and refused, even with confirm set.
  EXPECT_THAT(fails("service_viewer_remove", {{"target", "alice/gw/site"}, {"user", " "}, {"confirm", true}}),
              HasSubstr("no user was given, so there is nobody to revoke."));
}

TEST_F(Publishing, DefaultSite) {
  // The page is 4 + 2 + 5 = 11 bytes long, which is the html_bytes expected below.
  console.on("GET", "/api/v1/web/default-site", testkit::json(200, R"({"mode":"custom","html":"<h1>hi</h1>"})"));
  json got = ok("web_default_site_get");
  EXPECT_EQ(got["mode"], "custom");
  EXPECT_EQ(got["html_bytes"], 11);
  // The size stands in for the page itself, which is kept out of the answer.
  EXPECT_FALSE(got.contains("html"));
  EXPECT_EQ(got["summary"], "The default site is \"custom\".");

  // redirect is a valid mode, so the schema lets it through; the tool then trims the url to
  // nothing and refuses.
  EXPECT_THAT(fails("web_default_site_set", {{"mode", "redirect"}, {"url", "  "}}),
              StartsWith("web_default_site_set failed: invalid_argument\nredirect needs a url.\nfix: pass \"url\""));
  // An unknown mode is already caught by the schema, hence the different start of the message.
  EXPECT_THAT(fails("web_default_site_set", {{"mode", "teapot"}}), StartsWith("validating \"arguments\""));
  EXPECT_TRUE(console.requests("PUT", "/api/v1/web/default-site").empty());

  // Two replies for the two calls below, used in order.
  console.script("PUT", "/api/v1/web/default-site",
                 {testkit::json(200, R"({"mode":"page"})"), testkit::json(200, R"({"mode":"refuse"})")});
  json page = ok("web_default_site_set", {{"mode", "page"}, {"url", " https://x.test/ "}});
  // Index 0 is the first accepted call; the spaces around the url are gone from the body.
  EXPECT_EQ(json::parse(console.requests("PUT", "/api/v1/web/default-site")[0].body),
            json::parse(R"({"mode":"page","url":"https://x.test/"})"));
  EXPECT_EQ(page["summary"], "The default site is now \"page\" on every web server of this account.");
  ASSERT_EQ(page["warnings"].size(), 1u);
  EXPECT_THAT(page["warnings"][0].get<std::string>(), StartsWith("An unknown hostname on :443 now gets a self-signed"));
  json refuse = ok("web_default_site_set", {{"mode", "refuse"}});
  // The warning about the self-signed certificate belongs to modes that answer an unknown
  // hostname, and refuse does not get it.
  EXPECT_FALSE(refuse.contains("warnings"));
}

TEST_F(Publishing, PublicPortsAreTheGatewayPublications) {
  // The reply has no undo object; the tool adds remove_args to each publication from its daemon,
  // port and proto.
  console.on("GET", "/api/v1/gateways",
             testkit::json(200, R"([{"daemon":"alice/gw","port":443,"proto":"tcp","target":"alice/gw/site"}])"));
  json out = ok("service_list", {{"kind", "public_ports"}});
  EXPECT_EQ(out["kind"], "public_ports");
  ASSERT_EQ(out["gateways"].size(), 1u);
  EXPECT_EQ(out["gateways"][0]["remove_args"], json::parse(R"({"daemon":"alice/gw","port":443,"proto":"tcp","confirm":true})"));
  // The lists this kind does not cover are present but empty, so a client can read all of them
  // without testing for the key.
  for (const char* k : {"apps", "exports", "proxy_ports", "candidates"}) EXPECT_EQ(out[k], json::array()) << k;
  // The one gateway is counted as the published item, and there are no candidates.
  EXPECT_EQ(out["summary"], "1 published item(s) and 0 export candidate(s) in kind \"public_ports\".");
}

TEST_F(Publishing, StatusOfAnAppNamesItsViewers) {
  console.on("GET", "/api/v1/app-viewers", testkit::json(200, R"([{"target":"alice/gw/site","viewer":"bob"}])"));
  json out = ok("service_status", {{"target", "alice/gw/site"}});
  EXPECT_EQ(out["viewers"], json::parse(R"(["bob"])"));
  // The Console would still answer the viewer request, but a two-part target is a host and has no
  // viewer list.
  EXPECT_FALSE(ok("service_status", {{"target", "alice/gw"}}).contains("viewers"));
  // A refused viewer read does not fail the status call; the field is just left out.
  console.on("GET", "/api/v1/app-viewers", testkit::envelope(403, "scope_denied", "no", {"read"}));
  EXPECT_FALSE(ok("service_status", {{"target", "alice/gw/site"}}).contains("viewers"));
}

// Against the emulator, as the Console answers: public is an http matter,
// so a raw export asked to be public is made, unpublished, and says why.
using PublishingEndToEnd = EmulatorTools;

TEST_F(PublishingEndToEnd, RawExportsIgnorePublic) {
  // Both raw protocols are tried, each under an app name of its own, so the second export does not
  // collide with the first.
  for (const char* proto : {"tcp", "udp"}) {
    std::string app = std::string("raw-") + proto;
    json out = ok("service_export_add", {{"daemon", "alice/db1"}, {"container", "dns"}, {"port", 53}, {"app", app},
                                         {"proto", proto}, {"public", true}});
    // Compared as text, which pins the order of the keys too. public goes out as false although
    // true was passed.
    EXPECT_EQ(lastBody("POST", "/api/v1/exports"),
              "{\"daemon\":\"alice/db1\",\"name\":\"" + app + "\",\"container\":\"dns\",\"port\":53,\"proto\":\"" +
                  proto + "\",\"public\":false,\"auth\":\"none\"}");
    EXPECT_FALSE(out.contains("public_url")) << proto;
    // Stops before back() is called on a list that is not there.
    ASSERT_TRUE(out.contains("warnings")) << proto;
    // Takes the last warning, so that any the topology gives rise to may come before it.
    EXPECT_THAT(out["warnings"].back().get<std::string>(),
                StartsWith(std::string("public was true but proto is \"") + proto + "\": only http apps get a public"));
  }
  // An http export asked to be public still is.
  json out = ok("service_export_add",
                {{"daemon", "alice/db1"}, {"container", "web"}, {"port", 80}, {"app", "web"}, {"public", true}});
  // Guards against public being dropped for all exports and not just the raw ones.
  EXPECT_THAT(lastBody("POST", "/api/v1/exports"), HasSubstr("\"public\":true"));
}

}  // namespace
}  // namespace mcpserver::testing
