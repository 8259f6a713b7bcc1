/*
 * Pins the JSON form of the API records in both directions, with no server involved. The tests
 * decode literal text through the decoded() helper, look at the fields, and encode again to
 * compare exact text or search it for a key. Most of the cases concern the difference between
 * absent, null, empty and zero, since a field that is dropped or added changes what the other side
 * reads. The last test turns to the generated schemas, which must agree with the same records on
 * types and on which keys are required.
 */
#include "apiclient/fleet.h"
#include "apiclient/inventory.h"
#include "apiclient/publishing.h"

#include <gtest/gtest.h>

#include "jsonio/schema.h"

namespace apiclient {
namespace {

// The record starts value-initialised, so a key missing from the text shows as the field's
// default. Input of the wrong type surfaces as errs::Failure.
template <class T>
T decoded(std::string_view text) {
  T v{};
  jsonio::decode(text, v);
  return v;
}

TEST(NumericText, DecodesFromTextOrNumberAndEncodesAsText) {
  EXPECT_EQ(decoded<Info>(R"({"control_port":"7443"})").ControlPort, "7443");
  EXPECT_EQ(decoded<Info>(R"({"control_port":7443})").ControlPort, "7443");
  EXPECT_EQ(decoded<Info>(R"({"control_port":null})").ControlPort, "");
  // Only text, numbers and null are accepted here; a boolean is an error and is not turned into
  // the text "true".
  EXPECT_THROW(decoded<Info>(R"({"control_port":true})"), errs::Failure);

  Info in;
  in.ControlPort = "7443";
  std::string out = jsonio::encode(in);
  EXPECT_NE(out.find(R"("control_port":"7443")"), std::string::npos) << out;
  // The schema promises a string although decoding also takes a number, because encoding writes
  // text in either case.
  EXPECT_EQ(jsonio::outputSchema<Info>()["properties"]["control_port"]["type"], "string");
}

TEST(Info, EveryKeyIsWrittenEvenWhenEmpty) {
  // The empty list is written as [] rather than null or left out.
  EXPECT_EQ(jsonio::encode(Info{}),
            R"({"version":"","control_port":"","domain":"","ca_fingerprint":"","daemon_image":"","update_target":"",)"
            R"("push_host":"","edge_cname":"","edge_ips":[]})");
}

TEST(Limits, KeepsQuotaValuesRaw) {
  auto l = decoded<Limits>(R"({"username":"alice","quotas":{"daemons":10,"plan":"pro","extra":{"a":[1]}},)"
                           R"("used":{"daemons":3}})");
  EXPECT_EQ(l.Username, "alice");
  // The raw JSON text is kept, so a string quota still has its quotes while a number is bare
  // digits.
  EXPECT_EQ(l.Quotas.at("daemons").text, "10");
  EXPECT_EQ(l.Quotas.at("plan").text, R"("pro")");
  EXPECT_EQ(l.Quotas.at("extra").text, R"({"a":[1]})");
  EXPECT_EQ(l.Used.at("daemons"), 3);
  // The quotas come back sorted by key: daemons, plan, extra went in, and daemons, extra, plan
  // come out. The values themselves are unchanged.
  EXPECT_EQ(jsonio::encode(l), R"({"username":"alice","quotas":{"daemons":10,"extra":{"a":[1]},"plan":"pro"},)"
                               R"("used":{"daemons":3}})");
}

TEST(Records, RoundTripsKeepEveryField) {
  // Each text is in record key order, so encoding the decoded value must give
  // it back byte for byte.
  auto check = [](auto zero, std::string_view text) {
    using T = decltype(zero);
    // The first argument serves only to name the record type; its value is not used.
    EXPECT_EQ(jsonio::encode(decoded<T>(text)), text);
  };
  check(UserInfo{}, R"({"username":"bob","role":"user","created_at":1700000000,"has_password":true,)"
                    R"("email":"bob@example.com"})");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through floating point
  // would give back a number ending in 992 and fail the comparison.
  check(Usage{}, R"({"target":"alice/vm1/web","bytes_in":12,"bytes_out":9007199254740993})");
  check(AuditLog{}, R"({"entries":[{"id":2,"action":"export.add","detail":"alice/vm1/web","created_at":5},)"
                    R"({"id":1,"action":"login","detail":"","created_at":4}]})");
  check(Report{}, R"({"id":7,"host":"x.example","detail":"phishing \u003cform\u003e","created_at":1})");
  check(Takedown{}, R"({"host":"x.example","reason":"","created_at":3})");
  check(Grant{}, R"({"target":"alice/vm1/web","grantee":"bob"})");
  check(AppViewer{}, R"({"target":"alice/vm1/web","viewer":"carol"})");
  check(HealthCheck{}, R"({"daemon":"alice/vm1","app":"web","path":"/healthz","codes":"200-299","disable":false})");
  // The second sample has no latency_ms and must come back without one, while its zero counts are
  // still written.
  check(Uptime{}, R"({"window":"day","buckets":2,"bucket_seconds":3600,"end":7200,"services":[)"
                  R"({"target":"alice/vm1/web","uptime_pct":99.5,"samples":[{"up":59,"down":1,"unknown":0,)"
                  R"("offline":0,"latency_ms":12},{"up":0,"down":0,"unknown":0,"offline":0}]}]})");
  check(WebDefaultSite{}, R"({"mode":"redirect","url":"https://example.com/"})");
  check(Updates{}, R"({"env":"dev","update_target":"1.4.0","auto_update_enabled":true,"published":"1.4.1",)"
                   R"("hosted":["1.4.0","1.4.1"],"dist_base":"https://dist.example"})");
  check(TokenRequest{}, R"({"daemon":"vm9"})");
  // Together with the case above, this shows that username, kind and ttl_seconds are written when
  // set and left out otherwise.
  check(TokenRequest{}, R"({"username":"bob","daemon":"vm9","kind":"client","ttl_seconds":600})");
  check(TokenResult{}, R"({"token":"t0k","daemon":"bob-vm9"})");
}

TEST(Uptime, PercentageIsAbsentWithoutDataAndZeroWhenAllDown) {
  auto u = decoded<Uptime>(R"({"services":[{"target":"a/b/c","samples":null},{"target":"a/b/d","uptime_pct":0}]})");
  ASSERT_EQ(u.Services.size(), 2u);
  EXPECT_FALSE(u.Services[0].UptimePct.has_value());
  EXPECT_TRUE(u.Services[0].Samples.empty());
  ASSERT_TRUE(u.Services[1].UptimePct.has_value());
  EXPECT_EQ(*u.Services[1].UptimePct, 0.0);
  // A present zero percentage is data and must survive encoding.
  EXPECT_NE(jsonio::encode(u.Services[1]).find(R"("uptime_pct":0)"), std::string::npos);
  // The missing percentage stays missing, but the null samples come back as an empty list.
  EXPECT_EQ(jsonio::encode(u.Services[0]), R"({"target":"a/b/c","samples":[]})");
}

TEST(DaemonUpdateRequest, PinPresenceIsKept) {
  // Pin has three states on the wire: unset leaves the key out, an empty string is sent as "", and
  // a version is sent as it is. Testing for emptiness instead of presence would merge the first
  // two.
  DaemonUpdateRequest r;
  r.Daemon = "alice/vm1";
  EXPECT_EQ(jsonio::encode(r), R"({"daemon":"alice/vm1"})");
  r.Pin = "";
  EXPECT_EQ(jsonio::encode(r), R"({"daemon":"alice/vm1","pin":""})");
  r.Pin = "1.2.3";
  // A false that was set is sent too; only an unset flag is left out.
  r.AutoUpdate = false;
  r.Apply = true;
  EXPECT_EQ(jsonio::encode(r), R"({"daemon":"alice/vm1","pin":"1.2.3","auto_update":false,"apply":true})");

  auto d = decoded<DaemonUpdateRequest>(R"({"daemon":"x","pin":""})");
  ASSERT_TRUE(d.Pin.has_value());
  EXPECT_EQ(*d.Pin, "");
  EXPECT_FALSE(d.AutoUpdate.has_value());
  // An explicit null reads as unset, the same as a missing key, and not as an empty pin.
  EXPECT_FALSE(decoded<DaemonUpdateRequest>(R"({"daemon":"x","pin":null})").Pin.has_value());
}

TEST(Topology, NullListsDecodeEmptyAndOnlineFollowsRemoteAddr) {
  auto t = decoded<Topology>(R"({"version":"1","daemons":null,"routes":null})");
  EXPECT_TRUE(t.Daemons.empty());
  EXPECT_TRUE(t.Routes.empty());

  auto h = decoded<Topology>(R"({"daemons":[
      {"name":"alice/a","remote_addr":"","last_seen":"2030-01-01T00:00:00Z","apps":null,"proxy_ports":null},
      {"name":"alice/b","remote_addr":"198.51.100.7:41000","apps":[],"proxy_ports":[{"listen":":9000","target":"t"}]}]})");
  ASSERT_EQ(h.Daemons.size(), 2u);
  // This host has a last_seen time but no remote address, and the address alone decides.
  EXPECT_FALSE(h.Daemons[0].Online());
  EXPECT_TRUE(h.Daemons[1].Online());
  // The entry names no protocol, so the accessor supplies tcp.
  EXPECT_EQ(h.Daemons[1].ProxyPorts.at(0).protocol(), "tcp");
  // Lists that are always written stay [] even when they came in as null.
  std::string enc = jsonio::encode(h.Daemons[0]);
  EXPECT_NE(enc.find(R"("apps":[],"proxy_ports":[])"), std::string::npos) << enc;
  EXPECT_EQ(enc.find("pending_assigned"), std::string::npos);
}

TEST(Schemas, EveryRecordHasOne) {
  // Compiling these proves every field type has a schema; the spot checks
  // pin the optional-ness that tool schemas rely on.
  auto u = jsonio::outputSchema<UptimeService>();
  // The optional uptime_pct is missing from the required keys, in line with the encoding that
  // leaves it out when there is no data.
  EXPECT_EQ(u["required"], nlohmann::json({"target", "samples"}));
  auto d = jsonio::inputSchema<DaemonUpdateRequest>();
  EXPECT_EQ(d["required"], nlohmann::json({"daemon"}));
  // A map with free keys is described through additionalProperties, which gives the type of its
  // values.
  EXPECT_EQ(jsonio::outputSchema<Limits>()["properties"]["used"]["additionalProperties"]["type"], "integer");
  for (auto s : {jsonio::outputSchema<Usage>(), jsonio::outputSchema<AuditLog>(), jsonio::outputSchema<Report>(),
                 jsonio::outputSchema<Takedown>(), jsonio::outputSchema<Grant>(), jsonio::outputSchema<AppViewer>(),
                 jsonio::outputSchema<HealthCheck>(), jsonio::outputSchema<Uptime>(),
                 jsonio::outputSchema<WebDefaultSite>(), jsonio::outputSchema<Updates>(),
                 jsonio::inputSchema<TokenRequest>(), jsonio::outputSchema<TokenResult>(),
                 jsonio::outputSchema<UserInfo>(), jsonio::outputSchema<Topology>()}) {
    EXPECT_EQ(s["type"], "object");
  }
}

}  // namespace
}  // namespace apiclient
