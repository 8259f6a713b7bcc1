// The listing commands against a scripted Console, byte for byte.
#include <fstream>

#include "cli_fixture.h"
#include "testkit/server.h"

#ifndef FIXTURES_DIR
#error FIXTURES_DIR must name the test fixtures
#endif

namespace {

// Reads a whole file from FIXTURES_DIR. A file that can't be opened gives an empty string, not an
// error.
std::string fixture(const std::string& name) {
  std::ifstream f(std::string(FIXTURES_DIR) + "/" + name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Scripts the answers that most listings share. A test can call console_.on() again for the same
// route, and the later answer replaces the earlier one.
class ListingTest : public CliTest {
protected:
  // The base set-up runs first. The time zone is fixed because the expected tables contain
  // formatted times, and tzset() makes the C library pick up the new value.
  void SetUp() override {
    CliTest::SetUp();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ::setenv("HALVANE_TOKEN", "hvt_test", 1);
    ::setenv("HALVANE_CONSOLE", console_.url().c_str(), 1);
    console_.on("GET", "/api/v1/topology", testkit::json(200, fixture("topology.json")));
    console_.on("GET", "/healthz", testkit::text(200, "ok\n"));
  }
  // For commands that should succeed. Unlike the helper in the JSON tests it doesn't look at
  // stderr. Tests that expect an error call run() themselves.
  std::string out(std::vector<std::string> args) {
    auto r = run(std::move(args));
    EXPECT_FALSE(r.err) << r.err.message();
    return r.out;
  }
  // A member, so it exists before SetUp() asks for its address.
  testkit::Server console_;
};

// The counts agree with the listings below for the same fixture: four apps on alice/vm1 and one on
// alice/vm2 make 5. The 2 proxy ports are the bound ones, so the pending one isn't counted.
TEST_F(ListingTest, Status) {
  EXPECT_EQ(out({"status"}),
            "console:     ok\n"
            "daemons:     3 (2 online)\n"
            "apps:        5\n"
            "proxy ports: 2\n"
            "routes:      1\n");
}

TEST_F(ListingTest, StatusStopsWhenHealthFails) {
  // Replaces the 200 answer from SetUp().
  console_.on("GET", "/healthz", testkit::text(404, "nope"));
  auto r = run({"status"});
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.out, "");
  // Health is asked first and its failure ends the command, so the topology isn't fetched and no
  // partial report is printed.
  EXPECT_TRUE(console_.requests("GET", "/api/v1/topology").empty());
}

TEST_F(ListingTest, Daemons) {
  std::string o = out({"daemons"});
  std::istringstream lines(o);
  std::string header, vm1, vm2, db;
  std::getline(lines, header);
  std::getline(lines, vm1);
  std::getline(lines, vm2);
  std::getline(lines, db);
  // The UP column's width follows the clock; everything before it is fixed.
  EXPECT_EQ(header.substr(0, 51), "NAME       STATE    VERSION  REMOTE              UP");
  // The uptime grows with the clock; its shape is fixed.
  EXPECT_EQ(vm1.substr(0, 49), "alice/vm1  online   0.9.1    203.0.113.7:51000   ");
  // Searches from column 49, where the uptime starts, so that an "h" earlier in the row can't
  // satisfy the check.
  EXPECT_NE(vm1.find("h", 49), std::string::npos);
  // An offline daemon has a dash for both its address and its uptime.
  EXPECT_EQ(vm2.substr(0, 51), "alice/vm2  offline  unknown  -                   - ");
  // The counts, 1 app and 0 proxy ports, are checked from the end of the line, because the width
  // of the UP column before them varies.
  EXPECT_EQ(vm2.substr(vm2.size() - 9), "  1     0");
  EXPECT_EQ(db.substr(0, 49), "bob/db     online   unknown  [2001:db8::1]:4000  ");
}

// Also shows that extra words are ignored. The escaped bytes are a UTF-8 arrow of three bytes that
// takes one column: the arrow, a space and the 20-character address make 22, which sets the width
// of LOCAL. Padding by bytes would shift the other rows by two.
TEST_F(ListingTest, Apps) {
  EXPECT_EQ(out({"apps", "extra", "words"}),
            "DAEMON/APP      PROTO  LOCAL                   PUBLIC HOST             NOTE\n"
            "alice/vm1/web   http   127.0.0.1:8080          web-alice.halvane.test  -\n"
            "alice/vm1/dns   udp    [::1]:53                -                       -\n"
            "alice/vm1/sock  http   /run/app.sock           -                       -\n"
            "alice/vm1/wiki  http   \xe2\x86\x92 http://10.0.0.5:3000  -                       not served: upstream refused\n"
            "alice/vm2/ssh   tcp    127.0.0.1:22            -                       -\n");
}

// The pending port follows the bound ones of its host. Missing counters are shown as a dash, for a
// bound port as well as for a pending one.
TEST_F(ListingTest, ProxyPorts) {
  EXPECT_EQ(out({"proxy-ports"}),
            "DAEMON     LISTEN          PROTO  TARGET          SOURCE   STATE    FLOWS D/R  BYTES D/R\n"
            "alice/vm1  127.0.0.1:5432  tcp    bob/db/pg       config   bound    3/1        1000/20\n"
            "alice/vm1  0.0.0.0:9000    udp    bob/db/metrics  console  bound    -          -\n"
            "alice/vm1  127.0.0.1:6000  tcp    bob/db/cache    console  pending  -          -\n");
}

// The two empty cells differ: a missing image is left blank, while a missing list of ports is a
// dash.
TEST_F(ListingTest, Containers) {
  EXPECT_EQ(out({"containers"}),
            "DAEMON     CONTAINER  IMAGE       PORTS\n"
            "alice/vm1  nginx      nginx:1.27  80/tcp 53/udp\n"
            "alice/vm1  worker                 -\n");
}

// DETAIL depends on the state: traffic counts for an active port, the reason for one in error, and
// a dash for a pending one.
TEST_F(ListingTest, GatewayList) {
  EXPECT_EQ(out({"gateway", "list"}),
            "DAEMON     PORT  PROTO  TARGET          STATE    DETAIL\n"
            "alice/vm1  443   tcp    alice/vm1/web   active   flows 1/2 bytes 3/4 (direct/relay)\n"
            "alice/vm1  25    tcp    alice/vm1/mail  error    bind: permission denied\n"
            "alice/vm1  8443  udp    alice/vm1/dns   pending  -\n");
}

// A host's own condition takes a row without a hostname, and alice/vm2 has two such rows because
// being off and failing to listen are reported separately. A host with nothing to report, bob/db,
// has no row.
TEST_F(ListingTest, GatewayWebWithAndWithoutFilter) {
  EXPECT_EQ(out({"gateway", "web"}),
            "DAEMON     HOST              STATE        EXPIRES     ISSUER  RECIPIENTS        DETAIL\n"
            "alice/vm1  blog.example.com  active       2027-01-15  yes     alice/vm2,bob/db  -\n"
            "alice/vm1  shop.example.com  error        -           -       -                 acme: rate limited\n"
            "alice/vm2  -                 off          -           -       -                 switched off from the Console (gateway web on alice/vm2)\n"
            "alice/vm2  -                 not serving  -           -       -                 listen tcp :443: bind: permission denied\n");
  // A filter that matches no host is not an error. With no rows, the columns shrink to the width
  // of their headings.
  EXPECT_EQ(out({"gateway", "web", "nobody/none"}), "DAEMON  HOST  STATE  EXPIRES  ISSUER  RECIPIENTS  DETAIL\n");
}

// bob/db has nothing proxied, so the full listing leaves it out. Asking for it by name still
// prints one row, with the switch and dashes, so the user sees the state of the host.
TEST_F(ListingTest, GatewayProxy) {
  EXPECT_EQ(out({"gateway", "proxy"}),
            "DAEMON     REVERSE PROXY  APP      UPSTREAM              STATE\n"
            "alice/vm1  on             wiki     http://10.0.0.5:3000  not served: upstream refused\n"
            "alice/vm1  on             grafana  http://10.0.0.9:3000  pending\n"
            "alice/vm2  off            docs     http://docs:80        pending: switch off (gateway proxy on alice/vm2)\n");
  EXPECT_EQ(out({"gateway", "proxy", "bob/db"}),
            "DAEMON  REVERSE PROXY  APP  UPSTREAM  STATE\n"
            "bob/db  off            -    -         -\n");
}

TEST_F(ListingTest, EmptyAccountPrintsHeadersOnly) {
  // Both lists are null here, not empty arrays. The listings must treat them as empty, and status
  // must count them as 0.
  console_.on("GET", "/api/v1/topology",
              testkit::json(200, R"({"version":"1","domain":"d","generated_at":"2026-01-01T00:00:00Z","daemons":null,"routes":null})"));
  EXPECT_EQ(out({"daemons"}), "NAME  STATE  VERSION  REMOTE  UP  APPS  PROXY PORTS\n");
  EXPECT_EQ(out({"gateway", "list"}), "DAEMON  PORT  PROTO  TARGET  STATE  DETAIL\n");
  EXPECT_EQ(out({"status"}), "console:     ok\ndaemons:     0 (0 online)\napps:        0\nproxy ports: 0\nroutes:      0\n");
}

TEST_F(ListingTest, DefaultSite) {
  // A Console answer and the text printed for it. Three of the modes share the line about every
  // web server, while refuse has its own. The 11 bytes reported for custom are the length of the
  // HTML text itself, 4 for the opening tag, 2 for "hi" and 5 for the closing tag.
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"mode":"refuse"})", "default site: refuse\nunknown hostnames fail the TLS handshake; :80 redirects to https\n"},
      {R"({"mode":"redirect","url":"https://x.example"})",
       "default site: redirect\nredirects to: https://x.example\nserved by every web server on this account; on :443 "
       "with a self-signed fallback certificate (browsers warn)\n"},
      {R"({"mode":"custom","html":"<h1>hi</h1>"})",
       "default site: custom\ncustom html:  11 bytes\nserved by every web server on this account; on :443 with a "
       "self-signed fallback certificate (browsers warn)\n"},
      {R"({"mode":"404"})",
       "default site: 404\nserved by every web server on this account; on :443 with a self-signed fallback "
       "certificate (browsers warn)\n"},
  };
  for (const auto& c : cases) {
    console_.on("GET", "/api/v1/web/default-site", testkit::json(200, c.body));
    EXPECT_EQ(out({"gateway", "default-site"}), c.want);
  }
  // This listing rejects an unknown word with its usage line, where apps above ignores them.
  EXPECT_EQ(run({"gateway", "default-site", "x"}).err.message(),
            "usage: gateway default-site [set -mode M [-url U] [-html FILE]]");
}

// One small answer per listing, each picked for an edge in how a cell is filled.
TEST_F(ListingTest, SmallerListings) {
  console_.on("GET", "/api/v1/exports",
              testkit::json(200, R"([{"daemon":"a/b","name":"web","container":"nginx","port":80,"proto":"http","public":true,"auth":"halvane"},
                                    {"daemon":"a/b","name":"ssh","host":"127.0.0.1","port":22,"proto":"tcp","public":false},
                                    {"daemon":"a/b","name":"wiki","port":0,"proto":"http","public":false,"kind":"proxy","upstream":"http://w"}])"));
  // BACKEND has three forms: container and port, host and port, or an arrow and the upstream for a
  // proxy entry, whose port of 0 isn't shown. An absent auth reads as none.
  EXPECT_EQ(out({"export", "list"}),
            "DAEMON  APP   BACKEND       PROTO  PUBLIC  AUTH\n"
            "a/b     web   nginx:80      http   yes     halvane\n"
            "a/b     ssh   127.0.0.1:22  tcp    -       none\n"
            "a/b     wiki  \xe2\x86\x92 http://w    http   -       none\n");
  // A null body counts as an empty list.
  console_.on("GET", "/api/v0/grants", testkit::json(200, "null"));
  EXPECT_EQ(out({"share", "list"}), "TARGET  SHARED WITH\n");
  console_.on("GET", "/api/v0/takedowns", testkit::json(200, R"([{"host":"x.test","reason":"","created_at":1}])"));
  EXPECT_EQ(out({"takedown", "list"}), "HOST    REASON\nx.test  -\n");
  // The first count doesn't fit in 32 bits, whose unsigned limit is 4294967295, so it must be
  // carried in a wider type. A zero count is printed as 0, not as a dash.
  console_.on("GET", "/api/v0/usage", testkit::json(200, R"([{"target":"a/b/web","bytes_in":12345678901,"bytes_out":0}])"));
  EXPECT_EQ(out({"usage"}), "TARGET   BYTES IN     BYTES OUT\na/b/web  12345678901  0\n");
}

TEST_F(ListingTest, ViewerListTakesAnOptionalTarget) {
  console_.on("GET", "/api/v1/app-viewers", testkit::json(200, R"([{"target":"a/b/c","viewer":"bob"}])"));
  EXPECT_EQ(out({"viewer", "list"}), "TARGET  VIEWER\na/b/c   bob\n");
  // Run for the request it sends, which is checked below. Its output is not compared.
  out({"viewer", "list", "a/b/c"});
  auto reqs = console_.requests("GET", "/api/v1/app-viewers");
  // An ASSERT, because the next lines index both requests.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/v1/app-viewers");
  // The slashes of the target are percent-encoded inside the query value. Without a target there
  // is no query at all.
  EXPECT_EQ(reqs[1].target, "/api/v1/app-viewers?target=a%2Fb%2Fc");
}

TEST_F(ListingTest, ReportsCutLongDetailsOnCharacterBoundaries) {
  // The longest detail that is printed whole. One byte more and the text is cut to at most 57
  // bytes plus an ellipsis, which is three bytes in UTF-8, so the result is again no longer than
  // 60.
  std::string sixty(60, 'x');
  std::string sixtyOne(61, 'y');
  // 56 ASCII bytes then a two-byte letter straddling the 57-byte cut.
  std::string straddle = std::string(56, 'z') + "\xc3\xa9" + std::string(10, 'z');
  // The details are pasted into the JSON unescaped, which works because none of them contains a
  // quote, a backslash or a control character.
  console_.on("GET", "/api/v0/reports",
              testkit::json(200, "[{\"id\":1,\"host\":\"h.test\",\"detail\":\"" + sixty + "\",\"created_at\":1797301025}," +
                                     "{\"id\":2,\"host\":\"h.test\",\"detail\":\"" + sixtyOne + "\",\"created_at\":0}," +
                                     "{\"id\":3,\"host\":\"h.test\",\"detail\":\"" + straddle + "\",\"created_at\":0}]"));
  std::string o = out({"reports"});
  // Reports show the time to the minute. The audit test below prints the same timestamp with its
  // seconds.
  EXPECT_NE(o.find("2026-12-15 02:17  h.test  " + sixty + "\n"), std::string::npos) << o;
  EXPECT_NE(o.find(std::string(57, 'y') + "\xe2\x80\xa6\n"), std::string::npos) << o;
  // The text is 68 bytes long, so it is cut. Byte 57 is the first half of the two-byte letter, so
  // the cut moves back to 56 and drops the letter whole instead of leaving invalid UTF-8.
  EXPECT_NE(o.find(std::string(56, 'z') + "\xe2\x80\xa6\n"), std::string::npos) << o;
}

TEST_F(ListingTest, AuditAsksForNEntries) {
  console_.on("GET", "/api/v0/audit",
              testkit::json(200, R"({"entries":[{"id":9,"action":"login","detail":"alice","created_at":1797301025}]})"));
  EXPECT_EQ(out({"audit", "-n", "5"}), "WHEN                 ACTION  DETAIL\n2026-12-15 02:17:05  login   alice\n");
  // back() takes the latest request, as this test makes more than one. The number goes to the
  // Console as the limit.
  EXPECT_EQ(console_.requests("GET", "/api/v0/audit").back().target, "/api/v0/audit?limit=5");
  out({"audit"});
  // Without -n the limit is still sent, with the default that the help text below names.
  EXPECT_EQ(console_.requests("GET", "/api/v0/audit").back().target, "/api/v0/audit?limit=100");
  // Here help comes back as an error with the usage on stderr, unlike the listings that read no
  // flags, which print theirs to stdout and succeed.
  auto r = run({"audit", "-h"});
  EXPECT_EQ(r.err.message(), "flag: help requested");
  EXPECT_EQ(r.err_text,
            "Usage of audit:\n"
            "  -json\n"
            "    \tprint the machine-readable array instead of the table\n"
            "  -n int\n"
            "    \tmax entries (newest first) (default 100)\n");
}

}  // namespace
