// The account-changing commands against a scripted Console: local checks
// before any request, the one request each makes, its confirmation line,
// and refusals passed on unchanged.
#include <fstream>

#include "cli_fixture.h"
#include "flags/flagset.h"
#include "testkit/server.h"

namespace {

// Runs account-changing commands against a scripted server and compares what was sent and printed,
// word for word. ChangeTest points the client at that server through the environment; ChangeCases
// adds a table runner that takes rows built by refused or sent. Tests with plain requests go
// through the table, while those needing special answers register them on console_ and call run
// themselves. The request log in console_ is shared by all rows of a test, so the runner compares
// counts before and after each row instead of expecting fixed totals.
class ChangeTest : public CliTest {
protected:
  // The server is a member and so already exists when SetUp runs, which is why its URL can be put
  // into the environment here.
  void SetUp() override {
    CliTest::SetUp();
    ::setenv("HALVANE_TOKEN", "hvt_test", 1);
    ::setenv("HALVANE_CONSOLE", console_.url().c_str(), 1);
    // Answers each request that has no route of its own with success. A command that should have
    // been refused locally would therefore seem to work, and it is the request count that gives it
    // away.
    console_.fallback(testkit::json(200, "{}"));
  }
  testkit::Server console_;
};

// One command line: either a local refusal (no request at all) or exactly
// one request with this method, target and body, and this confirmation.
struct Case {
  // The words after the program name, as a shell would pass them.
  std::vector<std::string> args;
  std::string err;  // non-empty: the expected failure, and no request
  // The target includes the query string, so a DELETE row checks its escaped parameters here and
  // leaves body empty.
  std::string method, target, body, out;
};

// Leaves the request fields empty; the runner doesn't read them for a refusal.
Case refused(std::vector<std::string> args, std::string err) { return {std::move(args), std::move(err), "", "", "", ""}; }
// Puts an empty string in err, which is what marks the row as one that must reach the server.
Case sent(std::vector<std::string> args, std::string method, std::string target, std::string body, std::string out) {
  return {std::move(args), "", std::move(method), std::move(target), std::move(body), std::move(out)};
}

class ChangeCases : public ChangeTest {
protected:
  // Runs the rows in order. A failed ASSERT leaves this function, so the remaining rows are
  // skipped, but the calling test carries on after the call.
  void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // Names the command line in each failure, since the line number alone is the same for all
      // rows.
      SCOPED_TRACE(::testing::PrintToString(c.args));
      // Taken before each run because earlier rows, and requests made by the test itself, are
      // already in the log.
      size_t before = console_.count();
      auto r = run(c.args);
      if (!c.err.empty()) {
        EXPECT_EQ(r.err.message(), c.err);
        // An unchanged count proves that the refusal came from the client and not from the server.
        EXPECT_EQ(console_.count(), before);
        EXPECT_EQ(r.out, "");
        continue;
      }
      // Must stop here on an error: the checks below read the last logged request, which could
      // then belong to an earlier row.
      ASSERT_FALSE(r.err) << r.err.message();
      auto reqs = console_.requests();
      // Exactly one more, so a retry or an extra lookup fails the row just as a missing request
      // does.
      ASSERT_EQ(reqs.size(), before + 1);
      EXPECT_EQ(reqs.back().method, c.method);
      EXPECT_EQ(reqs.back().target, c.target);
      EXPECT_EQ(reqs.back().body, c.body);
      EXPECT_EQ(r.out, c.out);
    }
  }
};

// Covers flag spellings along with the requests: --daemon=a/b works like -daemon a/b, and -port
// 0x1bb is read as hexadecimal, 256 + 176 + 11 = 443, and sent as the number 443.
TEST_F(ChangeCases, ProxyPortsAndGateways) {
  std::vector<Case> cases = {
      sent({"proxy-port", "add", "-daemon", "alice/vm1", "-listen", "127.0.0.1:5432", "-target", "bob/db/pg"}, "POST",
       "/api/v1/proxy-ports",
       R"({"daemon":"alice/vm1","listen":"127.0.0.1:5432","proto":"tcp","target":"bob/db/pg"})",
       "assigned: 127.0.0.1:5432 (tcp) on alice/vm1 \u2192 bob/db/pg\n"),
      sent({"proxy-port", "add", "--daemon=a/b", "-listen", ":53", "-target", "a/b/dns", "-proto", "udp"}, "POST",
       "/api/v1/proxy-ports",
       R"({"daemon":"a/b","listen":":53","proto":"udp","target":"a/b/dns"})",
       "assigned: :53 (udp) on a/b \u2192 a/b/dns\n"),
      refused({"proxy-port", "add", "-daemon", "a/b", "-listen", ":53"}, "-daemon, -listen, and -target are required"),
      refused({"proxy-port", "add", "a/b"}, "-daemon, -listen, and -target are required"),
      sent({"proxy-port", "rm", "-daemon", "a/b", "-listen", "127.0.0.1:5432"}, "DELETE",
       "/api/v1/proxy-ports?daemon=a%2Fb&listen=127.0.0.1%3A5432",
       "",
       "removed: 127.0.0.1:5432 on a/b\n"),
      refused({"proxy-port", "rm", "-daemon", "a/b"}, "-daemon and -listen are required"),
      sent({"gateway", "add", "-daemon", "alice/gw", "-port", "0x1bb", "-target", "bob/db/web"}, "POST",
       "/api/v1/gateways",
       R"({"daemon":"alice/gw","port":443,"proto":"tcp","target":"bob/db/web"})",
       "published: bob/db/web \u2192 alice/gw:443 (tcp)\n"),
      refused({"gateway", "add", "-daemon", "alice/gw", "-target", "bob/db/web"}, "-daemon, -port, and -target are required"),
      refused({"gateway", "add", "-daemon", "alice/gw", "-port", "eighty", "-target", "x"}, "invalid value \"eighty\" for flag -port: parse error"),
      sent({"gateway", "rm", "-daemon", "alice/gw", "-port", "443"}, "DELETE",
       "/api/v1/gateways?daemon=alice%2Fgw&port=443&proto=tcp",
       "",
       "unpublished: alice/gw:443 (tcp)\n"),
      refused({"gateway", "rm", "-port", "443"}, "-daemon and -port are required"),
      sent({"gateway", "web", "on", "alice/gw"}, "POST",
       "/api/v1/daemons/web",
       R"({"daemon":"alice/gw","enabled":true})",
       "web option on on alice/gw\n"),
      sent({"gateway", "web", "off", "alice/gw"}, "POST",
       "/api/v1/daemons/web",
       R"({"daemon":"alice/gw","enabled":false})",
       "web option off on alice/gw\n"),
      refused({"gateway", "web", "on"}, "usage: gateway web on <user/daemon>"),
      refused({"gateway", "web", "on", "alice/gw", "extra"}, "usage: gateway web on <user/daemon>"),
      sent({"gateway", "proxy", "off", "alice/gw"}, "POST",
       "/api/v1/daemons/proxy",
       R"({"daemon":"alice/gw","enabled":false})",
       "reverse proxy off on alice/gw\n"),
      refused({"gateway", "proxy", "off"}, "usage: gateway proxy off <user/daemon>"),
  };
  expectCases(cases);
}

// Follows a page from a local file into the request and back out of the answer, then checks the
// two local refusals.
TEST_F(ChangeCases, DefaultSite) {
  std::string page = root_ + "/page.html";
  writeFile(page, "<h1>gone</h1>");
  // Needs its own route: the command prints from the returned record, and the fallback's {} has no
  // mode to print.
  console_.on("PUT", "/api/v1/web/default-site", testkit::json(200, R"({"mode":"custom","html":"<h1>gone</h1>"})"));
  auto r = run({"gateway", "default-site", "set", "-mode", "custom", "-html", page});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(console_.requests().back().body, R"({"mode":"custom","html":"\u003ch1\u003egone\u003c/h1\u003e"})");
  // Compares the first 46 characters: 21 for the first line with its break, 23 for the second, and
  // the "se" that opens the next. The 13 bytes are the length of <h1>gone</h1>, 4 + 4 + 5.
  EXPECT_EQ(r.out.substr(0, 46), "default site: custom\ncustom html:  13 bytes\nse");

  // The missing file is reported with its path and the system's reason, and the row's request
  // count shows that the file is opened before anything is sent.
  std::vector<Case> cases = {
      refused({"gateway", "default-site", "set", "-url", "https://x.test/"}, "-mode is required (refuse | page | 404 | redirect | custom)"),
      refused({"gateway", "default-site", "set", "-mode", "custom", "-html", root_ + "/missing.html"}, "-html: open " + root_ + "/missing.html: no such file or directory"),
  };
  expectCases(cases);
}

// Covers both kinds of export, a container port and an upstream URL, and the flags that can't be
// mixed between them.
TEST_F(ChangeCases, Exports) {
  // The file's text, not its path, is what the upstream row expects in error_page.
  std::string errPage = root_ + "/502.html";
  writeFile(errPage, "down");
  // Without -name the app takes the container's name, as the first row shows with "web". A header
  // splits at its first equals sign: "X-A = b=c" gives the name X-A, trimmed, and the value " b=c"
  // with its leading space kept. An empty value is allowed, but a name that is blank after
  // trimming is refused, as in "  =b". For an upstream the port goes out as 0 and the protocol as
  // an empty string.
  std::vector<Case> cases = {
      sent({"export", "add", "-daemon", "a/b", "-container", "web", "-port", "8080"}, "POST",
       "/api/v1/exports",
       R"({"daemon":"a/b","name":"web","container":"web","port":8080,"proto":"http","public":false,"auth":"none"})",
       "exported: web:8080 on a/b as app \"web\" (http)\n"),
      sent({"export", "add", "-daemon", "a/b", "-container", "pg", "-port", "5432", "-name", "db", "-proto", "tcp",
        "-public", "-auth", "halvane"}, "POST",
       "/api/v1/exports",
       R"({"daemon":"a/b","name":"db","container":"pg","port":5432,"proto":"tcp","public":true,"auth":"halvane"})",
       "exported: pg:5432 on a/b as app \"db\" (tcp)\n"),
      sent({"export", "add", "-daemon", "a/b", "-name", "site", "-upstream", "http://10.0.0.2:3000", "-request-header",
        "X-A = b=c", "-request-header", "X-Empty=", "-response-header", "Cache-Control=no-store",
        "-upstream-tls-verify", "-upstream-host", "-error-page", errPage}, "POST",
       "/api/v1/exports",
       R"({"daemon":"a/b","name":"site","port":0,"proto":"","public":false,"auth":"none",)"
       R"("upstream":"http://10.0.0.2:3000","proxy":{"request_headers":[{"name":"X-A","value":" b=c"},)"
       R"({"name":"X-Empty","value":""}],"response_headers":[{"name":"Cache-Control","value":"no-store"}],)"
       R"("tls_verify":true,"error_page":"down","upstream_host":true}})",
       "reverse proxy: http://10.0.0.2:3000 on a/b as app \"site\"\n"),
      refused({"export", "add", "-daemon", "a/b", "-name", "site", "-upstream", "http://10.0.0.2:3000", "-port", "80"}, "-upstream takes no -container or -port: the proxy host dials the upstream URL"),
      refused({"export", "add", "-daemon", "a/b", "-name", "site", "-upstream", "http://u", "-container", "web"}, "-upstream takes no -container or -port: the proxy host dials the upstream URL"),
      refused({"export", "add", "-daemon", "a/b", "-name", "site", "-upstream", "http://u", "-proto", "tcp"}, "a reverse proxy is http"),
      refused({"export", "add", "-daemon", "a/b", "-upstream", "http://u"}, "-daemon and -name are required with -upstream"),
      refused({"export", "add", "-daemon", "a/b", "-name", "s", "-upstream", "http://u", "-error-page", root_ + "/none"}, "-error-page: open " + root_ + "/none: no such file or directory"),
      refused({"export", "add", "-daemon", "a/b", "-container", "web", "-port", "80", "-request-header", "X=1"}, "the reverse proxy flags need -upstream"),
      refused({"export", "add", "-daemon", "a/b", "-container", "web", "-port", "80", "-upstream-host"}, "the reverse proxy flags need -upstream"),
      refused({"export", "add", "-daemon", "a/b", "-container", "web"}, "-daemon, -container, and -port are required"),
      refused({"export", "add", "-request-header", "=b"}, "invalid value \"=b\" for flag -request-header: want NAME=VALUE, got \"=b\""),
      refused({"export", "add", "-response-header", "NoEquals"}, "invalid value \"NoEquals\" for flag -response-header: want NAME=VALUE, got \"NoEquals\""),
      refused({"export", "add", "-request-header", "  =b"}, "invalid value \"  =b\" for flag -request-header: want NAME=VALUE, got \"  =b\""),
      sent({"export", "rm", "-daemon", "a/b", "-name", "my app"}, "DELETE",
       "/api/v1/exports?daemon=a%2Fb&name=my+app",
       "",
       "removed export \"my app\" on a/b\n"),
      refused({"export", "rm", "-name", "x"}, "-daemon and -name are required"),
  };
  expectCases(cases);
}

// The same shape of check for three commands that each name one object, with the person or the
// reason given as a flag.
TEST_F(ChangeCases, ViewersSharesAndTakedowns) {
  // The first two rows differ in whether -user comes before or after the target and must send the
  // same request. A second target is refused, not dropped. The takedown reason is optional and is
  // sent as an empty string when left out.
  std::vector<Case> cases = {
      sent({"viewer", "add", "-user", "bob", "alice/vm1/web"}, "POST",
       "/api/v1/app-viewers",
       R"({"target":"alice/vm1/web","viewer":"bob"})",
       "bob may now open alice/vm1/web\n"),
      sent({"viewer", "add", "alice/vm1/web", "-user", "bob"}, "POST",
       "/api/v1/app-viewers",
       R"({"target":"alice/vm1/web","viewer":"bob"})",
       "bob may now open alice/vm1/web\n"),
      sent({"viewer", "rm", "alice/vm1/web", "-user", "bob"}, "DELETE",
       "/api/v1/app-viewers?target=alice%2Fvm1%2Fweb&viewer=bob",
       "",
       "bob can no longer open alice/vm1/web\n"),
      refused({"viewer", "add", "a/b/c", "a/b/d", "-user", "bob"}, "usage: halvanectl viewer add <user/daemon/app> -user <username>"),
      refused({"viewer", "rm", "a/b/c"}, "usage: halvanectl viewer rm <user/daemon/app> -user <username>"),
      refused({"viewer", "add", "-user", "bob"}, "usage: halvanectl viewer add <user/daemon/app> -user <username>"),
      sent({"share", "add", "alice/vm1/web", "-with", "carol"}, "POST",
       "/api/v0/grants",
       R"({"grantee":"carol","target":"alice/vm1/web"})",
       "shared alice/vm1/web with carol\n"),
      sent({"share", "rm", "-with", "carol", "alice/vm1/web"}, "DELETE",
       "/api/v0/grants?grantee=carol&target=alice%2Fvm1%2Fweb",
       "",
       "revoked alice/vm1/web from carol\n"),
      refused({"share", "rm", "alice/vm1/web"}, "usage: halvanectl share rm <user/daemon/app> -with <username>"),
      sent({"takedown", "add", "evil.halvane.test", "-reason", "phishing kit"}, "POST",
       "/api/v0/takedowns",
       R"({"host":"evil.halvane.test","reason":"phishing kit"})",
       "took down evil.halvane.test\n"),
      sent({"takedown", "add", "evil.halvane.test"}, "POST",
       "/api/v0/takedowns",
       R"({"host":"evil.halvane.test","reason":""})",
       "took down evil.halvane.test\n"),
      refused({"takedown", "add", "-reason", "x"}, "usage: halvanectl takedown add <host> [-reason ...]"),
      refused({"takedown", "add", "a.test", "b.test"}, "usage: halvanectl takedown add <host> [-reason ...]"),
      sent({"takedown", "rm", "evil.halvane.test"}, "DELETE",
       "/api/v0/takedowns?host=evil.halvane.test",
       "",
       "lifted takedown on evil.halvane.test\n"),
      refused({"takedown", "rm"}, "usage: halvanectl takedown rm <host>"),
  };
  expectCases(cases);
}

// Mixes table rows with runs whose messages or answers need their own handling.
TEST_F(ChangeCases, UsersAndHosts) {
  std::vector<Case> cases = {
      sent({"user", "add", "carol", " Carol@Example.COM "}, "POST",
       "/api/v0/users",
       R"({"email":"carol@example.com","username":"carol"})",
       "created user carol <carol@example.com>\n"),
      refused({"user", "add", "carol"}, "usage: halvanectl user add <username> <email>"),
      sent({"user", "email", "carol", "c@example.com"}, "PATCH",
       "/api/v0/users",
       R"({"email":"c@example.com","username":"carol"})",
       "set email for carol to c@example.com\n"),
      refused({"user", "email", "carol"}, "usage: halvanectl user email <username> <email>"),
      sent({"user", "rm", "carol"}, "DELETE", "/api/v0/users?username=carol", "", "deleted user carol\n"),
      refused({"user", "rm"}, "usage: halvanectl user rm <username>"),
      sent({"daemon", "rm", "alice/vm1"}, "DELETE", "/api/v1/daemons?daemon=alice%2Fvm1", "", "revoked host alice/vm1\n"),
      refused({"daemon", "rm"}, "usage: halvanectl daemon rm <user/daemon>"),
      refused({"daemon", "remove", "alice/vm1"}, "usage: halvanectl daemon rm <user/daemon>"),
  };
  expectCases(cases);

  // A malformed address is refused locally with the address checker's words.
  auto bad = run({"user", "add", "alice", "Not-An-Address"});
  // Quotes the address as typed, capitals included, unlike the lowercased form that is sent on
  // success.
  EXPECT_EQ(bad.err.message(), "invalid email address \"Not-An-Address\"");
  bad = run({"user", "email", "alice", "a@b@c"});
  EXPECT_TRUE(bad.err);
  // The one POST is the row that created carol; a second would mean that the malformed address had
  // been sent.
  EXPECT_EQ(console_.requests("POST", "/api/v0/users").size(), 1u);

  // Registered after the rows above; the two users differ in password and address so that both
  // forms of each column appear.
  console_.on("GET", "/api/v0/users",
              testkit::json(200, R"([{"username":"alice","role":"admin","has_password":true,"email":"a@x.test"},)"
                                 R"({"username":"bot","role":"user","has_password":false,"email":""}])"));
  auto list = run({"user", "list"});
  ASSERT_FALSE(list.err) << list.err.message();
  // Tab-separated with no header. has_password becomes login or no-login, and an empty address is
  // shown as a dash, which keeps the column count the same.
  EXPECT_EQ(list.out, "alice\tadmin\tlogin\ta@x.test\nbot\tuser\tno-login\t-\n");
}

// Standard output must hold the token and a line break and nothing else, so that a script can
// capture it; any note goes to the error stream.
TEST_F(ChangeCases, TokenGoesAloneToStandardOutput) {
  // The three answers are used in order, one for each run below, so adding or moving a run shifts
  // which token it gets.
  console_.script("POST", "/api/v1/tokens",
                  {testkit::json(200, R"({"token":"hvj_abc","daemon":"vm1"})"),
                   testkit::json(200, R"({"token":"hvj_def","daemon":"vm1-2"})"), testkit::json(200, R"({"token":"hvj_ghi"})")});
  auto r = run({"token", "new", "-user", "alice", "-daemon", "vm1", "-ttl", "90m"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out, "hvj_abc\n");
  EXPECT_EQ(r.err_text, "");
  // 90m is sent as 90 * 60 = 5400 seconds, and without -client the body has no kind.
  EXPECT_EQ(console_.requests().back().body, R"({"username":"alice","daemon":"vm1","ttl_seconds":5400})");

  r = run({"token", "new", "-user", "alice", "-daemon", "vm1", "-client", "-ttl", "1500ms"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out, "hvj_def\n");
  // The answer named vm1-2 where vm1 was asked for, and that difference is what prints the note.
  EXPECT_EQ(r.err_text, "daemon name: vm1-2\n");
  // Durations are cut to whole seconds, not rounded: 1500ms becomes 1.
  EXPECT_EQ(console_.requests().back().body, R"({"username":"alice","daemon":"vm1","kind":"client","ttl_seconds":1})");

  // A Console that leaves the name out binds the one asked for: no note.
  r = run({"token", "new", "-user", "alice", "-daemon", "vm1", "-ttl", "0s"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out, "hvj_ghi\n");
  EXPECT_EQ(r.err_text, "");
  // A zero -ttl leaves ttl_seconds out of the body instead of sending 0.
  EXPECT_EQ(console_.requests().back().body, R"({"username":"alice","daemon":"vm1"})");

  // The duration parser has no unit for days, so 1d fails while the flags are parsed. A bare
  // "token" and an unknown word after it both get the usage line of token new.
  std::vector<Case> cases = {
      refused({"token", "new", "-user", "alice"}, "-user and -daemon are required"),
      refused({"token", "new", "-user", "alice", "-daemon", "vm1", "-ttl", "1d"}, "invalid value \"1d\" for flag -ttl: parse error"),
      refused({"token"}, "usage: halvanectl token new -user <u> -daemon <d> [-ttl 1h]"),
      refused({"token", "mint"}, "usage: halvanectl token new -user <u> -daemon <d> [-ttl 1h]"),
  };
  expectCases(cases);
}

// Asking for help counts as an error with its own value, and the flag listing goes to the error
// stream. One row puts -h after a target word to show that it is still found there.
TEST_F(ChangeCases, HelpRequestsListTheFlagsAndFail) {
  struct Help {
    std::vector<std::string> args;
    std::string firstLine;
  } helps[] = {
      {{"proxy-port", "add", "-h"}, "Usage of proxy-port add:"},
      {{"proxy-port", "rm", "-help"}, "Usage of proxy-port rm:"},
      {{"gateway", "add", "--help"}, "Usage of gateway add:"},
      {{"gateway", "rm", "-h"}, "Usage of gateway rm:"},
      {{"gateway", "default-site", "set", "-h"}, "Usage of gateway default-site set:"},
      {{"export", "add", "-h"}, "Usage of export add:"},
      {{"export", "rm", "-h"}, "Usage of export rm:"},
      {{"viewer", "add", "a/b/c", "-h"}, "Usage of viewer add:"},
      {{"share", "rm", "-h"}, "Usage of share rm:"},
      {{"takedown", "add", "-h"}, "Usage of takedown add:"},
      {{"token", "new", "-h"}, "Usage of token new:"},
      {{"update", "apply", "alice/vm1", "-h"}, "Usage of update apply:"},
  };
  for (const auto& h : helps) {
    SCOPED_TRACE(h.firstLine);
    auto r = run(h.args);
    // Matches the error's identity, which callers can test for, apart from the text checked next.
    EXPECT_TRUE(errs::is(r.err, flags::ErrHelp));
    EXPECT_EQ(r.err.message(), "flag: help requested");
    // The extra character is the line break, so the title has to be the entire first line and not
    // merely its beginning.
    EXPECT_EQ(r.err_text.substr(0, h.firstLine.size() + 1), h.firstLine + "\n");
    EXPECT_EQ(r.out, "");
  }
  // A total rather than a difference, which works because nothing before the loop in this test
  // sends a request.
  EXPECT_EQ(console_.count(), 0u);

  // The listing names every flag with its help text and non-zero default.
  auto r = run({"proxy-port", "add", "-h"});
  // Looks for one flag's entry inside the listing, so other flags can be added without touching
  // this check.
  EXPECT_NE(r.err_text.find("  -proto string\n    \tprotocol: tcp | udp (default \"tcp\")\n"), std::string::npos);
  r = run({"export", "add", "-bogus"});
  EXPECT_EQ(r.err.message(), "flag provided but not defined: -bogus");
  // rfind with position 0 can match only at the start, so this tests a prefix: the complaint comes
  // first and the listing follows it.
  EXPECT_EQ(r.err_text.rfind("flag provided but not defined: -bogus\nUsage of export add:\n", 0), 0u);
}

// Checks that the server's code and message reach the user, and that a refused change is sent
// once.
TEST_F(ChangeCases, RefusalsAreReportedAndNeverRetried) {
  // Routes are matched without the query: the gateway removal below carries its daemon and port
  // there and still gets this 503.
  console_.on("POST", "/api/v1/proxy-ports", testkit::envelope(409, "conflict", "listen address already in use"));
  console_.on("DELETE", "/api/v1/gateways", testkit::envelope(503, "unavailable", "try later"));
  console_.on("POST", "/api/v1/tokens",
              testkit::envelope(403, "scope_denied", "token cannot mint tokens", {"tokens:write"}));
  auto r = run({"proxy-port", "add", "-daemon", "a/b", "-listen", "127.0.0.1:5432", "-target", "a/b/pg"});
  // The failure line is built from the method, the full URL, the status, the error code and the
  // message, in that order.
  EXPECT_EQ(r.err.message(), "POST " + console_.url() +
                                 "/api/v1/proxy-ports: 409 conflict: listen address already in use");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(errs::exitCode(r.err), std::nullopt);  // status 1, not a permanent refusal
  r = run({"gateway", "rm", "-daemon", "a/gw", "-port", "443"});
  // A 503 is the answer most likely to tempt a client into retrying, so this run matters most for
  // the final count.
  EXPECT_NE(r.err.message().find("503 unavailable: try later"), std::string::npos);
  r = run({"token", "new", "-user", "a", "-daemon", "b"});
  // The scopes listed in the answer are shown, so the user learns which token would do.
  EXPECT_NE(r.err.message().find("(a token with any of [tokens:write] would be allowed)"), std::string::npos);
  EXPECT_EQ(r.out, "");
  // Three commands and three requests: no answer above led to a second attempt.
  EXPECT_EQ(console_.count(), 3u);
}

}  // namespace
