// The change endpoints on the wire: method, path and query, and the exact
// body bytes (dictionary bodies sorted, record bodies in record order).
#include <functional>

#include <gtest/gtest.h>

#include "apiclient/client.h"
#include "apiclient/errors.h"
#include "apiclient/fleet.h"
#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "testkit/server.h"
#include "wire.h"

namespace {

using Case = apiclient::testing::WireCase;
using ChangesTest = apiclient::testing::WireTest;

// Each row names a call, makes it, and gives the expected method, target and body. Deletions carry
// their arguments in the query, sorted by key and escaped: "/" becomes %2F, ":" becomes %3A and a
// space becomes "+". RevokeGrant therefore puts grantee before target although its arguments come
// the other way round. The two SetUpdateTarget rows tell an empty string, which is sent, from
// nullopt, which is left out.
TEST_F(ChangesTest, RequestsOnTheWire) {
  using C = const apiclient::Client&;
  using X = const ctx::Context&;
  // Port, proto and public are not set here, yet the expected body still carries them as 0, "" and
  // false; the record writes them even at their defaults.
  apiclient::Export proxyExport;
  proxyExport.Daemon = "a/b";
  proxyExport.Name = "site";
  proxyExport.Upstream = "http://10.0.0.2:3000";
  proxyExport.Auth = "none";
  // The header value starts with a space and contains "=", to show that it is sent unaltered. Of
  // the five members only the header list and the true flag appear in the expected body; the empty
  // list, the empty string and the false are omitted.
  proxyExport.Proxy = apiclient::ProxyOptions{{{"X-A", " b=c"}}, {}, true, "", false};
  // The AddExport row captures proxyExport by reference, so the export has to be declared before
  // the table and stay alive until the rows have run.
  const Case cases[] = {
      {"AddProxyPort", [](C c, X x) { apiclient::PublishingAPI(c).AddProxyPort(x, "alice/vm1", "127.0.0.1:5432", "tcp", "bob/db/pg"); },
       "POST", "/api/v1/proxy-ports",
       R"({"daemon":"alice/vm1","listen":"127.0.0.1:5432","proto":"tcp","target":"bob/db/pg"})"},
      {"RemoveProxyPort", [](C c, X x) { apiclient::PublishingAPI(c).RemoveProxyPort(x, "alice/vm1", "127.0.0.1:5432"); }, "DELETE",
       "/api/v1/proxy-ports?daemon=alice%2Fvm1&listen=127.0.0.1%3A5432", ""},
      {"RemoveProxyPort empty values still sent", [](C c, X x) { apiclient::PublishingAPI(c).RemoveProxyPort(x, "", ""); }, "DELETE",
       "/api/v1/proxy-ports?daemon=&listen=", ""},
      {"AddGateway", [](C c, X x) { apiclient::PublishingAPI(c).AddGateway(x, "alice/gw", 443, "tcp", "bob/db/web"); }, "POST",
       "/api/v1/gateways", R"({"daemon":"alice/gw","port":443,"proto":"tcp","target":"bob/db/web"})"},
      {"RemoveGateway", [](C c, X x) { apiclient::PublishingAPI(c).RemoveGateway(x, "alice/gw", 443, "udp"); }, "DELETE",
       "/api/v1/gateways?daemon=alice%2Fgw&port=443&proto=udp", ""},
      {"SetDaemonWeb", [](C c, X x) { apiclient::PublishingAPI(c).SetDaemonWeb(x, "alice/gw", true); }, "POST", "/api/v1/daemons/web",
       R"({"daemon":"alice/gw","enabled":true})"},
      {"SetDaemonProxy", [](C c, X x) { apiclient::PublishingAPI(c).SetDaemonProxy(x, "alice/gw", false); }, "POST", "/api/v1/daemons/proxy",
       R"({"daemon":"alice/gw","enabled":false})"},
      {"AddExport proxy form", [&](C c, X x) { apiclient::PublishingAPI(c).AddExport(x, proxyExport); }, "POST", "/api/v1/exports",
       R"({"daemon":"a/b","name":"site","port":0,"proto":"","public":false,"auth":"none",)"
       R"("upstream":"http://10.0.0.2:3000","proxy":{"request_headers":[{"name":"X-A","value":" b=c"}],)"
       R"("tls_verify":true}})"},
      {"RemoveExport", [](C c, X x) { apiclient::PublishingAPI(c).RemoveExport(x, "a/b", "my app"); }, "DELETE",
       "/api/v1/exports?daemon=a%2Fb&name=my+app", ""},
      {"AddAppViewer", [](C c, X x) { apiclient::PublishingAPI(c).AddAppViewer(x, "alice/vm1/web", "bob"); }, "POST", "/api/v1/app-viewers",
       R"({"target":"alice/vm1/web","viewer":"bob"})"},
      {"RemoveAppViewer", [](C c, X x) { apiclient::PublishingAPI(c).RemoveAppViewer(x, "alice/vm1/web", "bob"); }, "DELETE",
       "/api/v1/app-viewers?target=alice%2Fvm1%2Fweb&viewer=bob", ""},
      {"AddGrant", [](C c, X x) { apiclient::PublishingAPI(c).AddGrant(x, "alice/vm1/web", "bob"); }, "POST", "/api/v0/grants",
       R"({"grantee":"bob","target":"alice/vm1/web"})"},
      {"RevokeGrant", [](C c, X x) { apiclient::PublishingAPI(c).RevokeGrant(x, "alice/vm1/web", "bob"); }, "DELETE",
       "/api/v0/grants?grantee=bob&target=alice%2Fvm1%2Fweb", ""},
      {"AddTakedown empty reason kept", [](C c, X x) { apiclient::PublishingAPI(c).AddTakedown(x, "evil.halvane.test", ""); }, "POST",
       "/api/v0/takedowns", R"({"host":"evil.halvane.test","reason":""})"},
      {"RemoveTakedown", [](C c, X x) { apiclient::PublishingAPI(c).RemoveTakedown(x, "evil.halvane.test"); }, "DELETE",
       "/api/v0/takedowns?host=evil.halvane.test", ""},
      {"CreateUser", [](C c, X x) { apiclient::PublishingAPI(c).CreateUser(x, "carol", "carol@example.com"); }, "POST", "/api/v0/users",
       R"({"email":"carol@example.com","username":"carol"})"},
      {"SetUserEmail", [](C c, X x) { apiclient::PublishingAPI(c).SetUserEmail(x, "carol", "c@example.com"); }, "PATCH", "/api/v0/users",
       R"({"email":"c@example.com","username":"carol"})"},
      {"DeleteUser", [](C c, X x) { apiclient::PublishingAPI(c).DeleteUser(x, "carol"); }, "DELETE", "/api/v0/users?username=carol", ""},
      {"RemoveDaemon", [](C c, X x) { apiclient::PublishingAPI(c).RemoveDaemon(x, "alice/vm1"); }, "DELETE",
       "/api/v1/daemons?daemon=alice%2Fvm1", ""},
      {"SetUpdateTarget stop", [](C c, X x) { apiclient::FleetAPI(c).SetUpdateTarget(x, {std::string(), std::nullopt}); }, "POST",
       "/api/v0/updates/target", R"({"version":""})"},
      {"SetUpdateTarget switch", [](C c, X x) { apiclient::FleetAPI(c).SetUpdateTarget(x, {std::nullopt, false}); }, "POST",
       "/api/v0/updates/target", R"({"auto_update_enabled":false})"},
      {"DaemonUpdate follow fleet",
       [](C c, X x) {
         // Pin is set to an empty string, which differs from leaving it unset: the body must
         // contain "pin":"". Apply is not touched and must not appear.
         apiclient::DaemonUpdateRequest r;
         r.Daemon = "alice/vm1";
         r.Pin = "";
         apiclient::FleetAPI(c).DaemonUpdate(x, r);
       },
       "POST", "/api/v1/daemons/update", R"({"daemon":"alice/vm1","pin":""})"},
      {"DaemonUpdate apply",
       [](C c, X x) {
         // The reverse of the row above: Apply is set and Pin left alone, so the body has
         // "apply":true and no pin key.
         apiclient::DaemonUpdateRequest r;
         r.Daemon = "alice/vm1";
         r.Apply = true;
         apiclient::FleetAPI(c).DaemonUpdate(x, r);
       },
       "POST", "/api/v1/daemons/update", R"({"daemon":"alice/vm1","apply":true})"},
  };
  // One generic success answers the whole table, since the rows are judged by what was sent and
  // not by what came back.
  srv.fallback(testkit::json(200, "{}"));
  expectRequests(cases);
}

// The reply may or may not name the daemon. When it doesn't, the result takes the name from the
// request; when it does, the server's name wins.
TEST_F(ChangesTest, NewTokenFillsTheDaemonName) {
  // The two replies are served in order, one per call: the first has no daemon, the second has a
  // name that differs from the requested one.
  srv.script("POST", "/api/v1/tokens",
             {testkit::json(200, R"({"token":"hvj_1"})"), testkit::json(200, R"({"token":"hvj_2","daemon":"vm1-2"})")});
  apiclient::TokenRequest req;
  req.Username = "alice";
  req.Daemon = "vm1";
  req.TTLSeconds = 3600;
  auto first = apiclient::PublishingAPI(client).NewToken(bg, req);
  EXPECT_EQ(first.Token, "hvj_1");
  // Not in the first reply, so it can only come from req.
  EXPECT_EQ(first.Daemon, "vm1");
  auto second = apiclient::PublishingAPI(client).NewToken(bg, req);
  // The same request again, but now the reply's "vm1-2" must not be overwritten by the requested
  // "vm1".
  EXPECT_EQ(second.Daemon, "vm1-2");
  // Members stand in record order; sorted keys would put daemon first.
  EXPECT_EQ(srv.requests()[0].body, R"({"username":"alice","daemon":"vm1","ttl_seconds":3600})");
}

// The returned record is read from the reply, while the last check covers what was sent.
TEST_F(ChangesTest, SetWebDefaultSiteReturnsTheStoredRecord) {
  srv.on("PUT", "/api/v1/web/default-site", testkit::json(200, R"({"mode":"redirect","url":"https://x.test/"})"));
  // The third member is empty and has no key in the expected body.
  auto stored = apiclient::PublishingAPI(client).SetWebDefaultSite(bg, {"redirect", "https://x.test/", ""});
  EXPECT_EQ(stored.Mode, "redirect");
  EXPECT_EQ(stored.URL, "https://x.test/");
  EXPECT_EQ(srv.requests()[0].body, R"({"mode":"redirect","url":"https://x.test/"})");
}

// Covers both a POST and a DELETE answered with a 5xx status: each must fail at once, with the
// request sent a single time.
TEST_F(ChangesTest, RefusalsAreNotRetried) {
  srv.on("POST", "/api/v1/proxy-ports", testkit::envelope(503, "unavailable", "try later"));
  srv.on("DELETE", "/api/v1/daemons", testkit::envelope(500, "internal", "boom"));
  // Caught by hand rather than with EXPECT_THROW because the error itself is examined: its class,
  // and that the server's own message survives in the text.
  try {
    apiclient::PublishingAPI(client).AddProxyPort(bg, "a/b", "127.0.0.1:2000", "tcp", "a/b/c");
    // Reached only if the call returns normally, which would otherwise let the test pass
    // unnoticed.
    ADD_FAILURE() << "no failure";
  } catch (const errs::Failure& f) {
    EXPECT_TRUE(errs::is(f.error(), apiclient::ErrServer));
    EXPECT_NE(f.error().message().find("try later"), std::string::npos);
  }
  EXPECT_THROW(apiclient::PublishingAPI(client).RemoveDaemon(bg, "a/b"), errs::Failure);
  // One request for each of the two calls; a single repeat of either would make it 3.
  EXPECT_EQ(srv.count(), 2u);
}

}  // namespace
