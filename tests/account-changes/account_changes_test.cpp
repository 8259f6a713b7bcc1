// Changes made with the built executable against the emulator, read back
// with the listings; refusals come back as the Console's envelope.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "devconsole/seed.h"
#include "devconsole/server.h"
#include "testkit/runner.h"

namespace {

// The emulator is started with this token, and hv and refused fall back to it, so a test names a
// token just where it wants another one.
const std::string kToken = "hvt_e2e";

// GoogleTest builds a new fixture object for each test, so every test starts with its own emulator
// and sandbox and sees no changes from another. Within a test the steps build on each other: a
// conflict needs the earlier add, and a second removal needs the first. Commands go through hv,
// which judges nothing; ok and refused wrap it with the expectations for success and for a refusal
// with status 1.
class AccountChanges : public ::testing::Test {
protected:
  void SetUp() override {
    // The expectations lean on what this account already holds, such as the hosts alice/web1 and
    // alice/db1, so a change to the seed data can break them.
    devconsole::Account a = devconsole::demoAccount(0);
    // A second token with nothing but the read scope, for the refusals that depend on scopes. It
    // has to be added before the account is moved into the server's options on the next line.
    a.Tokens.push_back({"hvt_readonly", {"read"}});
    console_ = std::make_unique<devconsole::Server>(devconsole::Options{kToken, std::move(a)});
    console_->start();
  }

  // Passes the token and the emulator's address through the environment, and returns exit status
  // and both output streams unchecked. Tests call it directly when they expect status 2 or need
  // standard error, which neither ok nor refused covers.
  testkit::RunResult hv(std::vector<std::string> args, const std::string& token = kToken) {
    testkit::RunOptions o;
    o.args = std::move(args);
    o.env = {{"HALVANE_TOKEN", token}, {"HALVANE_CONSOLE", console_->baseURL()}};
    return box_.run(HALVANECTL_BIN, o);
  }

  // Runs a command that must succeed and returns its standard output.
  std::string ok(std::vector<std::string> args) {
    // The arguments are copied rather than moved, because the failure message below prints them.
    auto r = hv(args);
    // An EXPECT, not an ASSERT: a failing command is recorded, but its output is still returned
    // and the test carries on.
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(args) << ": " << r.err;
    return r.out;
  }

  // The rows of a table with cells separated by "|" instead of padding.
  static std::vector<std::string> rows(const std::string& table) {
    // Trailing spaces go first, or a padded last cell would end in a stray "|". Then "alice/web1
    // 9443  tcp" becomes "alice/web1|9443|tcp", which keeps the expectations independent of column
    // widths.
    std::vector<std::string> out;
    std::istringstream in(table);
    // Two or more spaces count as a column gap, so cells with single spaces, such as "1.5 KiB" or
    // "not in host config", stay whole. Tabs are left as they are.
    static const std::regex pad(" {2,}");
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.push_back(std::regex_replace(line, pad, "|"));
    }
    return out;
  }
  // Compares whole lines, so every column has to match. A false result therefore says just that no
  // row looks exactly like this; where a value must be gone altogether, the tests use mentions
  // instead.
  static bool hasRow(const std::string& table, const std::string& row) {
    auto rs = rows(table);
    return std::find(rs.begin(), rs.end(), row) != rs.end();
  }
  // A case-sensitive substring search, which also matches inside longer words. Callers add a
  // delimiter, such as a space, slash or newline, where that matters.
  static bool mentions(const std::string& text, const std::string& word) { return text.find(word) != std::string::npos; }

  // A refused command: status 1, the envelope's status and code in the one
  // error line, nothing on standard output.
  void refused(std::vector<std::string> args, const std::string& statusAndCode, const std::string& token = kToken) {
    auto r = hv(args, token);
    // Adds the command line to any failure reported below, since many refusals in one test share
    // these same checks.
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "");
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(r.err.rfind("halvanectl: ", 0), 0u) << r.err;
    // The colons on both sides make the status and code a field of their own in the message, so
    // "409 conflict" inside some other text does not count.
    EXPECT_TRUE(mentions(r.err, ": " + statusAndCode + ": ")) << r.err;
  }

  testkit::Sandbox box_;
  // A pointer because it can be built only in SetUp, once the account is prepared. Tests also
  // reach through it to the emulator's account and its list of requests.
  std::unique_ptr<devconsole::Server> console_;
};

TEST_F(AccountChanges, ProxyPorts) {
  // Kept in a variable because the identical command is run twice: first to succeed, then to be
  // refused as a duplicate.
  const std::vector<std::string> add = {"proxy-port", "add",     "-daemon", "alice/web1",
                                        "-listen",    "127.0.0.1:16000", "-target", "alice/db1/postgres"};
  EXPECT_EQ(ok(add), "assigned: 127.0.0.1:16000 (tcp) on alice/web1 \u2192 alice/db1/postgres\n");
  EXPECT_TRUE(hasRow(ok({"proxy-ports"}), "alice/web1|127.0.0.1:16000|tcp|alice/db1/postgres|console|pending|-|-"));
  refused(add, "409 conflict");
  // This and the next two refusals use listen addresses that are not assigned yet, so none of them
  // can be the conflict seen above.
  refused({"proxy-port", "add", "-daemon", "alice/nope", "-listen", "127.0.0.1:16001", "-target", "alice/db1/postgres"},
          "404 not_found");
  refused({"proxy-port", "add", "-daemon", "alice/web1", "-listen", "127.0.0.1:80", "-target", "alice/db1/postgres"},
          "400 invalid_request");
  // The target differs from the accepted alice/db1/postgres in two ways: it has a capital letter
  // and lacks the third part.
  refused({"proxy-port", "add", "-daemon", "alice/web1", "-listen", "127.0.0.1:16002", "-target", "Alice/db1"},
          "400 invalid_request");

  // udp on the same address is another assignment; the removal takes both.
  ok({"proxy-port", "add", "-daemon", "alice/web1", "-listen", "127.0.0.1:16000", "-target", "alice/web1/dns", "-proto",
      "udp"});
  EXPECT_TRUE(hasRow(ok({"proxy-ports"}), "alice/web1|127.0.0.1:16000|udp|alice/web1/dns|console|pending|-|-"));
  EXPECT_EQ(ok({"proxy-port", "rm", "-daemon", "alice/web1", "-listen", "127.0.0.1:16000"}),
            "removed: 127.0.0.1:16000 on alice/web1\n");
  // Searches for the bare address rather than one row, so both the tcp and the udp assignment must
  // be gone.
  EXPECT_FALSE(mentions(ok({"proxy-ports"}), "127.0.0.1:16000"));
  refused({"proxy-port", "rm", "-daemon", "alice/web1", "-listen", "127.0.0.1:16000"}, "404 not_found");
}

TEST_F(AccountChanges, GatewaysAndSwitches) {
  EXPECT_EQ(ok({"gateway", "add", "-daemon", "alice/gw", "-port", "9443", "-target", "alice/web1/api"}),
            "published: alice/web1/api \u2192 alice/gw:9443 (tcp)\n");
  EXPECT_TRUE(hasRow(ok({"gateway", "list"}), "alice/gw|9443|tcp|alice/web1/api|pending|-"));
  refused({"gateway", "add", "-daemon", "alice/gw", "-port", "9443", "-target", "alice/web1/api"}, "409 conflict");
  // The same port and target were accepted on alice/gw, so it is the choice of host that is
  // refused here.
  refused({"gateway", "add", "-daemon", "alice/web1", "-port", "9443", "-target", "alice/web1/api"},
          "400 invalid_request");
  // The same port over udp is another publication.
  ok({"gateway", "add", "-daemon", "alice/gw", "-port", "9443", "-proto", "udp", "-target", "alice/web1/dns"});
  // Without -proto this removes the tcp publication alone, unlike proxy-port rm, which clears both
  // protocols on an address. The two rows checked below show the difference.
  EXPECT_EQ(ok({"gateway", "rm", "-daemon", "alice/gw", "-port", "9443"}), "unpublished: alice/gw:9443 (tcp)\n");
  std::string list = ok({"gateway", "list"});
  EXPECT_FALSE(hasRow(list, "alice/gw|9443|tcp|alice/web1/api|pending|-"));
  EXPECT_TRUE(hasRow(list, "alice/gw|9443|udp|alice/web1/dns|pending|-"));
  // Still not found although udp remains on the same port, because the command means tcp unless
  // told otherwise.
  refused({"gateway", "rm", "-daemon", "alice/gw", "-port", "9443"}, "404 not_found");

  // With on or off the command changes the option; with just the host, as on the next line, it
  // prints the current state.
  EXPECT_EQ(ok({"gateway", "web", "off", "alice/gw"}), "web option off on alice/gw\n");
  EXPECT_TRUE(mentions(ok({"gateway", "web", "alice/gw"}), "switched off from the Console (gateway web on alice/gw)"));
  ok({"gateway", "web", "on", "alice/gw"});
  EXPECT_FALSE(mentions(ok({"gateway", "web", "alice/gw"}), "switched off"));
  refused({"gateway", "proxy", "on", "alice/db1"}, "400 invalid_request");

  // The stored record is printed as the listing prints it afterwards.
  std::string set = ok({"gateway", "default-site", "set", "-mode", "redirect", "-url", "https://www.example.com/"});
  EXPECT_TRUE(mentions(set, "redirects to: https://www.example.com/\n")) << set;
  EXPECT_EQ(ok({"gateway", "default-site"}), set);
  // The path has neither scheme nor host, unlike the full URL accepted above.
  refused({"gateway", "default-site", "set", "-mode", "redirect", "-url", "/relative"}, "400 invalid_request");
  refused({"gateway", "default-site", "set", "-mode", "teapot"}, "400 invalid_request");
}

TEST_F(AccountChanges, Exports) {
  // No -name and no -proto: the app takes the container's name, and the protocol is http.
  EXPECT_EQ(ok({"export", "add", "-daemon", "alice/web1", "-container", "worker", "-port", "8080"}),
            "exported: worker:8080 on alice/web1 as app \"worker\" (http)\n");
  EXPECT_TRUE(hasRow(ok({"export", "list"}), "alice/web1|worker|worker:8080|http|-|none"));
  EXPECT_TRUE(mentions(ok({"status"}), "apps:"));
  refused({"export", "add", "-daemon", "alice/web1", "-container", "worker", "-port", "8080"}, "409 conflict");
  // A container the host does not report is recorded, and stays pending
  // until the host reports it.
  ok({"export", "add", "-daemon", "alice/web1", "-container", "ghost", "-port", "80"});
  EXPECT_TRUE(hasRow(ok({"export", "list"}), "alice/web1|ghost|ghost:80|http|-|none"));
  // Called on the emulator's account inside this process, not through the executable. Afterwards
  // the app listing has worker, which the host reports, but not ghost.
  console_->account()->settle();
  EXPECT_FALSE(mentions(ok({"apps"}), "ghost"));
  // Shows that the listing is not simply empty, which would satisfy the check for ghost as well.
  EXPECT_TRUE(mentions(ok({"apps"}), "worker"));
  // Only the name is at fault: the same container and port are accepted below under the name w2.
  refused({"export", "add", "-daemon", "alice/web1", "-container", "worker", "-port", "81", "-name", "Bad_Name"},
          "400 invalid_request");
  // Public is an http matter: a raw export asked to be public is made all
  // the same, and gets no public hostname.
  EXPECT_EQ(ok({"export", "add", "-daemon", "alice/web1", "-container", "worker", "-port", "81", "-name", "w2", "-proto",
                "tcp", "-public"}),
            "exported: worker:81 on alice/web1 as app \"w2\" (tcp)\n");

  // With -upstream in place of -container the export becomes a reverse proxy. It is accepted on
  // alice/gw, while the same upstream on alice/web1 is refused below.
  EXPECT_EQ(ok({"export", "add", "-daemon", "alice/gw", "-name", "docs", "-upstream", "http://10.0.0.8:4000",
                "-request-header", "X-Env=dev", "-public"}),
            "reverse proxy: http://10.0.0.8:4000 on alice/gw as app \"docs\"\n");
  std::string proxies = ok({"gateway", "proxy", "alice/gw"});
  EXPECT_TRUE(mentions(proxies, "docs")) << proxies;
  EXPECT_TRUE(mentions(ok({"export", "list"}), "http://10.0.0.8:4000"));
  refused({"export", "add", "-daemon", "alice/web1", "-name", "docs", "-upstream", "http://10.0.0.8:4000"},
          "400 invalid_request");

  EXPECT_EQ(ok({"export", "rm", "-daemon", "alice/web1", "-name", "worker"}), "removed export \"worker\" on alice/web1\n");
  // The port is part of the search because w2 still exports worker:81, so "worker" alone would
  // still be found.
  EXPECT_FALSE(mentions(ok({"export", "list"}), "worker:8080"));
  refused({"export", "rm", "-daemon", "alice/web1", "-name", "worker"}, "404 not_found");
}

TEST_F(AccountChanges, ViewersSharesAndTakedowns) {
  EXPECT_EQ(ok({"viewer", "add", "alice/web1/api", "-user", "carol"}), "carol may now open alice/web1/api\n");
  EXPECT_TRUE(hasRow(ok({"viewer", "list", "alice/web1/api"}), "alice/web1/api|carol"));
  refused({"viewer", "add", "alice/web1/api", "-user", "carol"}, "409 conflict");
  refused({"viewer", "add", "alice/web1/api", "-user", "mallory"}, "404 not_found");
  // The flag comes before the app here and after it in the add above; both orders have to be
  // accepted.
  ok({"viewer", "rm", "-user", "carol", "alice/web1/api"});
  EXPECT_FALSE(hasRow(ok({"viewer", "list"}), "alice/web1/api|carol"));

  EXPECT_EQ(ok({"share", "add", "alice/web1/api", "-with", "bob"}), "shared alice/web1/api with bob\n");
  EXPECT_TRUE(hasRow(ok({"share", "list"}), "alice/web1/api|bob"));
  refused({"share", "add", "alice/ghost/api", "-with", "bob"}, "404 not_found");
  EXPECT_EQ(ok({"share", "rm", "alice/web1/api", "-with", "bob"}), "revoked alice/web1/api from bob\n");
  refused({"share", "rm", "alice/web1/api", "-with", "bob"}, "404 not_found");

  EXPECT_EQ(ok({"takedown", "add", "-reason", "malware", "site-web1-alice.halvane.test"}),
            "took down site-web1-alice.halvane.test\n");
  EXPECT_TRUE(hasRow(ok({"takedown", "list"}), "site-web1-alice.halvane.test|malware"));
  // A takedown that already exists is a conflict even when no reason is given this time.
  refused({"takedown", "add", "site-web1-alice.halvane.test"}, "409 conflict");
  EXPECT_EQ(ok({"takedown", "rm", "site-web1-alice.halvane.test"}), "lifted takedown on site-web1-alice.halvane.test\n");
  EXPECT_FALSE(mentions(ok({"takedown", "list"}), "malware"));
}

TEST_F(AccountChanges, UsersTokensAndHosts) {
  // The address is stored in lower case, as both this message and the listing show.
  EXPECT_EQ(ok({"user", "add", "dave", "Dave@Example.COM"}), "created user dave <dave@example.com>\n");
  // This listing separates its cells with tabs, which rows does not split, so the raw text is
  // matched. The closing newline makes sure the address is the end of the line.
  EXPECT_TRUE(mentions(ok({"user", "list"}), "dave\tuser\tno-login\tdave@example.com\n"));
  refused({"user", "add", "dave", "dave@example.com"}, "409 conflict");
  refused({"user", "add", "D", "d@example.com"}, "400 invalid_request");
  EXPECT_EQ(ok({"user", "email", "dave", "d@example.org"}), "set email for dave to d@example.org\n");
  EXPECT_TRUE(mentions(ok({"user", "list"}), "dave\tuser\tno-login\td@example.org\n"));
  EXPECT_EQ(ok({"user", "rm", "dave"}), "deleted user dave\n");
  EXPECT_FALSE(mentions(ok({"user", "list"}), "dave"));
  refused({"user", "rm", "dave"}, "404 not_found");
  // Refused as invalid rather than not found: this user exists but cannot be deleted.
  refused({"user", "rm", "alice"}, "400 invalid_request");

  // A name already taken gets a free variant, reported on standard error.
  auto tok = hv({"token", "new", "-user", "alice", "-daemon", "web1"});
  EXPECT_EQ(tok.exitCode, 0) << tok.err;
  // regex_match has to cover the whole output, so standard output holds the token and one newline
  // and nothing else. That is why the chosen name goes to standard error.
  EXPECT_TRUE(std::regex_match(tok.out, std::regex("hvj_[0-9a-f]{32}\n"))) << tok.out;
  EXPECT_EQ(tok.err, "daemon name: web1-2\n");
  tok = hv({"token", "new", "-user", "alice", "-daemon", "fresh"});
  // The name fresh was free, so there is no variant to report.
  EXPECT_EQ(tok.err, "");
  refused({"token", "new", "-user", "alice", "-daemon", "Bad/Name"}, "400 invalid_request");
  refused({"token", "new", "-user", "nobody", "-daemon", "x"}, "404 not_found");

  EXPECT_EQ(ok({"daemon", "rm", "alice/web1"}), "revoked host alice/web1\n");
  // The trailing space ends the name, so a host whose name merely begins with alice/web1 would not
  // match.
  EXPECT_FALSE(mentions(ok({"daemons"}), "alice/web1 "));
  // What it published and what reached it went with it.
  EXPECT_FALSE(mentions(ok({"export", "list"}), "alice/web1"));
  // The slash restricts the search to targets on the removed host, such as alice/web1/api.
  EXPECT_FALSE(mentions(ok({"gateway", "list"}), "alice/web1/"));
  refused({"daemon", "rm", "alice/web1"}, "404 not_found");
}

TEST_F(AccountChanges, FleetUpdates) {
  EXPECT_EQ(ok({"update", "set", "1.4.0"}), "update target: 1.4.0\n");
  std::string status = ok({"update", "status"});
  EXPECT_TRUE(mentions(status, "target:       1.4.0\n")) << status;
  // Index 7 is the eighth line of the output, so this depends on the number of lines printed above
  // the host's row; adding or removing a heading line moves it.
  EXPECT_TRUE(mentions(rows(status)[7], "|1.4.0|")) << status;  // the first host follows the fleet
  refused({"update", "set", "9.9.9"}, "400 invalid_request");

  EXPECT_EQ(ok({"update", "pin", "alice/db1", "1.3.0"}), "alice/db1 pinned to 1.3.0\n");
  status = ok({"update", "status"});
  bool pinned = false;
  // The columns in between are not spelled out: the row has to start with the host, contain the
  // version and end in "|pinned". That ending is 7 characters long, and the size test comes first
  // because size() - 7 is unsigned and would wrap around on a shorter line, making substr throw.
  for (const auto& r : rows(status)) pinned = pinned || (r.rfind("alice/db1|", 0) == 0 && mentions(r, "|1.3.0|") &&
                                                         r.size() > 7 && r.substr(r.size() - 7) == "|pinned");
  EXPECT_TRUE(pinned) << status;
  // A dash in place of a version clears the setting; update set accepts it in the same way further
  // down.
  EXPECT_EQ(ok({"update", "pin", "alice/db1", "-"}), "alice/db1 follows the fleet target\n");

  EXPECT_EQ(ok({"update", "auto", "alice/web1", "off"}), "alice/web1 auto-update off\n");
  EXPECT_TRUE(mentions(ok({"update", "status"}), "auto-update off for this host"));
  EXPECT_EQ(ok({"update", "off"}), "auto-update off\n");
  EXPECT_TRUE(mentions(ok({"update", "status"}), "auto-update:  off\n"));
  EXPECT_EQ(ok({"update", "set", "-"}), "rollout stopped (no update target)\n");
  EXPECT_TRUE(mentions(ok({"update", "status"}), "target:       (none)\n"));

  // The fleet target was cleared above, so the pin gives this host a version of its own to apply.
  ok({"update", "pin", "alice/db1", "1.4.1"});
  EXPECT_EQ(ok({"update", "apply", "alice/db1"}), "applying to alice/db1\n");
  EXPECT_TRUE(mentions(ok({"update", "status"}), "applying"));
  refused({"update", "apply", "alice/laptop"}, "409 conflict");  // offline
  refused({"update", "auto", "alice/ghost", "on"}, "404 not_found");
}

TEST_F(AccountChanges, UptimeMonitors) {
  std::string made = ok({"uptime", "create", "-name", "docs", "-target", "https://docs.example.com/", "-group", "prod",
                         "-codes", "200-299", "-header", "Content-Type:contains:html", "-interval", "120"});
  // The match keeps iterators into the string it searched, so made must stay alive and unchanged
  // for as long as id is used, which is until the monitor is removed.
  std::smatch id;
  // An ASSERT, because nearly every later step needs the captured id.
  ASSERT_TRUE(std::regex_search(made, id, std::regex(R"(^created monitor docs \(id (\d+)\): probes )"))) << made;
  // The interval of 120 seconds is listed as 2m; the update below to 300 shows up as 5m.
  EXPECT_TRUE(hasRow(ok({"uptime", "list"}), id[1].str() + "|docs|http|unknown|2m|https://docs.example.com/"));
  EXPECT_TRUE(mentions(ok({"uptime", "update", "docs", "-interval", "300", "-clear-headers"}), " every 5m from the edge"));
  // Addressed by id here and by name in the neighbouring commands; both have to reach the same
  // monitor.
  EXPECT_EQ(ok({"uptime", "pause", id[1].str()}),
            "paused monitor docs (id " + id[1].str() + "): it stops probing and alerting, history kept\n");
  EXPECT_TRUE(hasRow(ok({"uptime", "list"}), id[1].str() + "|docs|http|paused|5m|https://docs.example.com/"));
  EXPECT_EQ(ok({"uptime", "resume", "docs"}), "resumed monitor docs (id " + id[1].str() + "): next probe within 5m\n");
  EXPECT_EQ(ok({"uptime", "outages", "docs"}), "docs has recorded no failed checks.\n");
  EXPECT_EQ(ok({"uptime", "rm", "docs"}), "removed monitor docs (id " + id[1].str() + ") and its history\n");
  EXPECT_FALSE(mentions(ok({"uptime", "list"}), "docs"));

  // The demo's site had a blip and a confirmed outage.
  EXPECT_TRUE(mentions(ok({"uptime", "outages", "site"}), "2 incident(s): 1 confirmed, 1 blip(s);"));
  // The Console's refusals are permanent: exit status 2.
  auto r = hv({"uptime", "create", "-name", "site", "-target", "https://www.example.com/"});
  // The name site is already taken. The check goes through hv because refused expects status 1.
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_TRUE(mentions(r.err, "409 conflict")) << r.err;
  r = hv({"uptime", "rm", "site"}, "hvt_readonly");
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_TRUE(mentions(r.err, "(a token with any of [uptime:manage] would be allowed)")) << r.err;
  EXPECT_TRUE(mentions(ok({"uptime", "list"}), "https://www.example.com/"));  // still there
}

TEST_F(AccountChanges, SharedFolders) {
  auto list = ok({"files", "folders"});
  // Going by the rows before and after enabling, the fourth column stays as the host declares it,
  // the fifth is the mode shared now, with a dash for none, and the sixth tells whether the folder
  // is shared.
  EXPECT_TRUE(hasRow(list, "alice-db1-dumps|alice/db1|dumps|ro|-|no|active|1.5 KiB")) << list;
  EXPECT_TRUE(hasRow(list, "alice-db1-scratch|alice/db1|scratch|rw|rw|reconfirm|active|-")) << list;
  EXPECT_TRUE(hasRow(list, "alice-web1-old-share|alice/web1|old-share|ro|ro|orphaned|not in host config|-")) << list;
  // Without -user the listing leaves out the other user's folders; the next line asks for them by
  // name.
  EXPECT_FALSE(mentions(list, "bob-vm1")) << list;
  EXPECT_TRUE(mentions(ok({"files", "folders", "-user", "bob"}), "bob-vm1-wiki-data"));

  // No -mode is given, so the folder is shared with the mode its host declares, ro here and rw for
  // the next one.
  EXPECT_EQ(ok({"files", "enable", "alice-db1-dumps"}), "shared alice-db1-dumps (alice/db1/dumps) as ro\n");
  EXPECT_EQ(ok({"files", "enable", "alice-db1-scratch"}), "shared alice-db1-scratch (alice/db1/scratch) as rw\n");
  // An offline host does not make this fail: the change is stored and the command exits with 0
  // after a note. Compare update apply, which is refused for the same host.
  EXPECT_EQ(ok({"files", "enable", "alice-laptop-notes"}),
            "shared alice-laptop-notes (alice/laptop/notes) as rw\n"
            "alice/laptop is offline; it will pick this up when it reconnects.\n");
  list = ok({"files", "folders"});
  EXPECT_TRUE(hasRow(list, "alice-db1-dumps|alice/db1|dumps|ro|ro|yes|active|1.5 KiB")) << list;
  EXPECT_TRUE(hasRow(list, "alice-db1-scratch|alice/db1|scratch|rw|rw|yes|active|-")) << list;

  // Refusals that retrying cannot cure end with status 2 and change nothing:
  // above the host's ceiling, no longer declared, unknown, a reading token.
  struct Refusal {
    std::vector<std::string> args;
    std::string token, statusAndCode;
  } refusals[] = {
      {{"files", "enable", "-mode", "rw", "alice-db1-dumps"}, kToken, "400 invalid_request"},
      {{"files", "enable", "alice-web1-old-share"}, kToken, "409 conflict"},
      {{"files", "disable", "alice-nope"}, kToken, "404 not_found"},
      {{"files", "disable", "alice-db1-dumps"}, "hvt_readonly", "403 scope_denied"},
  };
  // Spelled out instead of using refused, which insists on status 1.
  for (const auto& r : refusals) {
    auto res = hv(r.args, r.token);
    EXPECT_EQ(res.exitCode, 2) << ::testing::PrintToString(r.args) << ": " << res.err;
    EXPECT_TRUE(mentions(res.err, ": " + r.statusAndCode + ": ")) << res.err;
  }
  // The row equals the one from before the loop, so neither the attempt to raise the mode to rw
  // nor the denied disable left a trace.
  EXPECT_TRUE(hasRow(ok({"files", "folders"}), "alice-db1-dumps|alice/db1|dumps|ro|ro|yes|active|1.5 KiB"));

  // Disabled, then enabled again without a mode: the mode is remembered.
  EXPECT_EQ(ok({"files", "disable", " alice-db1-scratch "}), "stopped sharing alice-db1-scratch\n");
  // While sharing is off, the mode column shows a dash, yet the enable below brings back rw. The
  // id was passed with spaces around it and still found its folder.
  EXPECT_TRUE(hasRow(ok({"files", "folders"}), "alice-db1-scratch|alice/db1|scratch|rw|-|no|active|-"));
  EXPECT_EQ(ok({"files", "enable", "alice-db1-scratch"}), "shared alice-db1-scratch (alice/db1/scratch) as rw\n");
}

TEST_F(AccountChanges, AReadOnlyTokenIsRefusedWithTheScopesThatWouldDo) {
  // Run through hv because the hint about sufficient scopes, checked below, is beyond what refused
  // looks at.
  auto r = hv({"proxy-port", "add", "-daemon", "alice/web1", "-listen", "127.0.0.1:16000", "-target", "alice/db1/postgres"},
              "hvt_readonly");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(mentions(r.err, "403 scope_denied")) << r.err;
  EXPECT_TRUE(mentions(r.err, "(a token with any of [services:manage] would be allowed)")) << r.err;
  refused({"user", "add", "eve", "eve@example.com"}, "403 scope_denied", "hvt_readonly");
  // Nothing changed.
  EXPECT_FALSE(mentions(ok({"proxy-ports"}), "127.0.0.1:16000"));
  // Read back with the default token, so the listing itself cannot be what is denied.
  EXPECT_FALSE(mentions(ok({"user", "list"}), "eve"));
}

}  // namespace

namespace {

TEST_F(AccountChanges, SignalsFoldResolveReopenAndRefuse) {
  // The demo account holds one open signal, with three reports so far.
  std::string open = ok({"signals", "list"});
  EXPECT_TRUE(mentions(open, "disk-full-db1")) << open;
  EXPECT_FALSE(mentions(open, "backup-stale-nas")) << open;
  EXPECT_TRUE(mentions(ok({"signals", "list", "-state", "all"}), "backup-stale-nas"));
  // Only the start of the output is compared, so whatever follows this sentence is left open. The
  // occurrence is number 4 because the demo account begins with three.
  EXPECT_EQ(ok({"signals", "send", "disk-full-db1"}).rfind(
                "folded into the open signal disk-full-db1: occurrence 4 of this episode, nobody was notified.\n", 0),
            0u);
  EXPECT_EQ(ok({"signals", "resolve", "disk-full-db1"}),
            "resolved disk-full-db1 after 4 occurrence(s): you were notified.\n"
            "reporting disk-full-db1 again reopens this same record.\n");
  EXPECT_EQ(ok({"signals", "send", "disk-full-db1"}).rfind("REOPENED disk-full-db1 (episode 2): you were notified.\n", 0), 0u);
  std::string show = ok({"signals", "show", "disk-full-db1"});
  // The first episode ended with 4 reports and the reopening one counts as the first of the second
  // episode: 1 now, and 4 + 1 = 5 in total.
  EXPECT_TRUE(mentions(show, "  count      1 in this episode (5 over 2 episode(s))\n")) << show;

  // Argument errors and permanent refusals leave with status 2, the
  // process's own exit status.
  size_t before = console_->requests().size();
  auto r = hv({"signals", "send", "k", "-payload", "[1]"});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(console_->requests().size(), before);
  r = hv({"signals", "rm", "disk-full-db1"}, "hvt_readonly");
  EXPECT_EQ(r.exitCode, 2) << r.err;
  // The same token gets a different code for removing than for sending: forbidden here,
  // scope_denied below.
  EXPECT_TRUE(mentions(r.err, ": 403 forbidden: ")) << r.err;
  r = hv({"signals", "send", "k"}, "hvt_readonly");
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_TRUE(mentions(r.err, ": 403 scope_denied: ")) << r.err;

  // Succeeding here also shows that the denied removal above left the signal in place.
  EXPECT_EQ(ok({"signals", "rm", "disk-full-db1"}), "removed signal disk-full-db1 and its history\n");
  r = hv({"signals", "show", "disk-full-db1"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "halvanectl: no signal with the key or id \"disk-full-db1\"\n  list them: halvanectl signals list -state all\n");

  std::string added = ok({"signals", "source", "add", "edge-fw"});
  // Only the beginning of the URL is compared, because the source's secret follows it and is not
  // known to the test in advance.
  EXPECT_TRUE(mentions(added, "    " + console_->baseURL() + "/ingest/signals/")) << added;
  // The secret is looked up by name in the emulator's account, since the listing prints the
  // complete URL and the row has to match as a whole.
  EXPECT_TRUE(hasRow(ok({"signals", "sources"}), "edge-fw|never|" + [&] {
                       for (const auto& s : console_->account()->Signals.Sources) {
                         if (s.Name == "edge-fw") return console_->baseURL() + "/ingest/signals/" + s.Secret;
                       }
                       return std::string();
                     }()));
  EXPECT_EQ(ok({"signals", "source", "rm", "edge-fw"}),
            "revoked source edge-fw: its URL now 404s. Signals it already reported are kept.\n");
}

}  // namespace
