// Custom domains with the built executable against the emulator, as a
// script drives them: a claim through its whole life, read back with the
// listings, and the exit statuses verify and bind promise (0 serving or
// bound, 1 not yet, 2 never).
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>

#include "devconsole/domains.h"
#include "devconsole/seed.h"
#include "devconsole/server.h"
#include "testkit/runner.h"

namespace {

const std::string kToken = "hvt_e2e";

class DomainChanges : public ::testing::Test {
protected:
  void SetUp() override {
    int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    devconsole::Account a = devconsole::demoAccount(now);
    // A clock that stands still: the Console's own five-minute cycle runs
    // only when the test moves it.
    a.Clock = now;
    a.Tokens.push_back({"hvt_readonly", {"read"}});
    console_ = std::make_unique<devconsole::Server>(devconsole::Options{kToken, std::move(a)});
    console_->start();
  }

  testkit::RunResult hv(std::vector<std::string> args, const std::string& token = kToken) {
    testkit::RunOptions o;
    o.args = std::move(args);
    o.env = {{"HALVANE_TOKEN", token}, {"HALVANE_CONSOLE", console_->baseURL()}};
    return box_.run(HALVANECTL_BIN, o);
  }
  // Runs a command and checks its exit status; returns standard output,
  // or standard error for a failure.
  std::string expect(int status, std::vector<std::string> args, const std::string& token = kToken) {
    auto r = hv(args, token);
    EXPECT_EQ(r.exitCode, status) << ::testing::PrintToString(args) << "\nout: " << r.out << "\nerr: " << r.err;
    return status == 0 ? r.out : r.err;
  }
  // The user publishes records at their DNS provider.
  void publish(const std::string& domain, const std::string& which = "all") {
    devconsole::publishRecords(*console_->account(), domain, which);
  }
  static bool mentions(const std::string& text, const std::string& word) { return text.find(word) != std::string::npos; }
  // Whether a table has this row, its cells separated by "|" instead of
  // padding.
  static bool hasRow(const std::string& table, const std::string& row) {
    static const std::regex pad(" {2,}");
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (std::regex_replace(line, pad, "|") == row) return true;
    }
    return false;
  }

  testkit::Sandbox box_;
  std::unique_ptr<devconsole::Server> console_;
};

TEST_F(DomainChanges, ExactDomainLifeCycle) {
  std::string list = expect(0, {"domain", "list"});
  EXPECT_TRUE(mentions(list, "www.example.com")) << list;
  EXPECT_FALSE(mentions(list, "shared.example.net")) << "another account's claim is listed";

  std::string added = expect(0, {"domain", "add", "blog.example.com"});
  EXPECT_TRUE(mentions(added, "added: blog.example.com (front: edge)\n")) << added;
  EXPECT_TRUE(mentions(added, "_halvane-challenge.blog.example.com")) << added;
  EXPECT_TRUE(mentions(added, "edge.halvane.test")) << added;
  EXPECT_EQ(expect(0, {"domain", "records", "blog.example.com"}), added.substr(added.find("TYPE"), added.find("\nthen run") - added.find("TYPE")));

  // Not yet: exit 1, the report first.
  auto r = hv({"domain", "verify", "blog.example.com"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(mentions(r.out, "ownership  waiting (no TXT record at _halvane-challenge.blog.example.com yet)")) << r.out;
  EXPECT_EQ(r.err, "halvanectl: blog.example.com is not live yet; fix the records above and re-run\n");
  EXPECT_TRUE(mentions(expect(1, {"domain", "bind", "blog.example.com", "-target", "alice/web1/api"}),
                       "409 domain_unverified"));

  publish("blog.example.com");
  std::string err = expect(1, {"domain", "verify", "blog.example.com"});
  EXPECT_TRUE(mentions(err, "blog.example.com is verified, but nothing is published on it yet.")) << err;

  std::string bound = expect(0, {"domain", "bind", "blog.example.com", "-target", "alice/web1/api"});
  EXPECT_EQ(bound, "bound: blog.example.com -> alice/web1/api\nlive:  https://blog.example.com\n");
  std::string live = expect(0, {"domain", "verify", "blog.example.com"});
  EXPECT_TRUE(mentions(live, "blog.example.com is live: https://blog.example.com\n")) << live;
  EXPECT_TRUE(hasRow(expect(0, {"domain", "list"}), "blog.example.com|exact|1|edge|-|active|-"));

  // Binding again moves it; bot protection off shows in the listing.
  expect(0, {"domain", "bind", "blog.example.com", "-target", "alice/web1/docs"});
  expect(0, {"domain", "bot-protection", "blog.example.com", "off"});
  std::string hosts = expect(0, {"domain", "hosts", "-domain", "blog.example.com"});
  EXPECT_TRUE(hasRow(hosts, "blog.example.com|alice/web1/docs|blog.example.com|yes|OFF|https://blog.example.com")) << hosts;

  // Removal is refused while a hostname is bound; forced, it takes it.
  err = expect(2, {"domain", "rm", "blog.example.com"});
  EXPECT_TRUE(mentions(err, "409 domain_in_use")) << err;
  EXPECT_TRUE(mentions(err, "or delete the domain AND every one:  halvanectl domain rm blog.example.com -force")) << err;
  EXPECT_EQ(expect(0, {"domain", "rm", "blog.example.com", "-force"}),
            "removed: blog.example.com\n  stopped serving: blog.example.com -> alice/web1/docs\n");
  EXPECT_TRUE(mentions(expect(2, {"domain", "verify", "blog.example.com"}), "404 not_found"));
  EXPECT_FALSE(mentions(expect(0, {"domain", "hosts"}), "blog.example.com"));
}

TEST_F(DomainChanges, WildcardLifeCycle) {
  expect(0, {"domain", "add", ".lab.example.com"});
  publish("*.lab.example.com");
  std::string v = expect(0, {"domain", "verify", "*.lab.example.com"});
  EXPECT_TRUE(mentions(v, "cert       paused (not checked yet;")) << v;
  EXPECT_TRUE(mentions(v, "nothing is bound yet: halvanectl domain bind '*.lab.example.com' -label <name>")) << v;

  EXPECT_EQ(expect(0, {"domain", "bind", ".lab.example.com", "api", "-target", "alice/web1/api"}),
            "bound: api.lab.example.com -> alice/web1/api\nlive:  https://api.lab.example.com\n");
  // One label deep only, and only onto the caller's own HTTP apps.
  EXPECT_TRUE(mentions(expect(2, {"domain", "bind", "a.b.lab.example.com", "-target", "alice/web1/api"}),
                       "a wildcard covers exactly ONE label"));
  EXPECT_TRUE(mentions(expect(2, {"domain", "bind", "x.other.example", "-target", "alice/web1/api"}),
                       "no domain of yours covers x.other.example."));
  EXPECT_TRUE(mentions(expect(2, {"domain", "bind", "web.lab.example.com", "-target", "bob/vm1/wiki"}),
                       "YOUR OWN app"));
  // A hostname under the wildcard is not a claim of its own.
  std::string err = expect(2, {"domain", "verify", "api.lab.example.com"});
  EXPECT_TRUE(mentions(err, "your wildcard *.lab.example.com already covers it")) << err;

  // DNS breaks: the wildcard keeps serving through two missed checks.
  std::erase_if(console_->account()->Domains.DNS,
                [](const devconsole::PublishedRecord& r) { return r.Name == "*.lab.example.com"; });
  for (int miss = 1; miss <= 2; miss++) {
    v = expect(0, {"domain", "verify", "*.lab.example.com"});
    EXPECT_TRUE(mentions(v, "pointing   still serving (missed check " + std::to_string(miss) + " of 3;")) << v;
  }
  err = expect(1, {"domain", "verify", "*.lab.example.com"});
  EXPECT_TRUE(mentions(err, "*.lab.example.com is not live yet")) << err;
  publish("*.lab.example.com");
  expect(0, {"domain", "verify", "*.lab.example.com"});

  // Another front: the pointing starts over, ownership does not.
  std::string front = expect(0, {"domain", "front", ".lab.example.com", "-front", "node", "-node", "alice/gw"});
  EXPECT_TRUE(mentions(front, "front: *.lab.example.com is now served by your own node alice/gw\n")) << front;
  EXPECT_TRUE(mentions(front, "198.51.100.4")) << front;
  expect(1, {"domain", "verify", "*.lab.example.com"});
  publish("*.lab.example.com");
  expect(0, {"domain", "verify", "*.lab.example.com"});
  // The front it already has: nothing stops, and nothing says it does.
  front = expect(0, {"domain", "front", ".lab.example.com", "-front", "node", "-node", "alice/gw"});
  EXPECT_TRUE(mentions(front, "  the zone stays live: it is still served, so nothing stopped.\n")) << front;
  EXPECT_FALSE(mentions(front, "WARNING")) << front;
  expect(0, {"domain", "verify", "*.lab.example.com"});
  EXPECT_TRUE(mentions(expect(2, {"domain", "front", "www.example.com", "-front", "node", "-node", "alice/gw"}),
                       "requires a Halvane sign-in"));

  std::string unbound = expect(0, {"domain", "unbind", "*.lab.example.com", "-label", "api"});
  EXPECT_EQ(unbound, "unbound: api.lab.example.com\n  the domain *.lab.example.com is untouched and still yours.\n");
  EXPECT_TRUE(mentions(expect(2, {"domain", "unbind", "api.lab.example.com"}), "nothing is bound to api.lab.example.com."));
  EXPECT_EQ(expect(0, {"domain", "rm", ".lab.example.com"}), "removed: *.lab.example.com\n");
}

TEST_F(DomainChanges, RefusalsOfEveryKind) {
  // Quota: the demo account holds three of its six domains.
  for (const char* n : {"a.example.io", "b.example.io", "c.example.io"}) expect(0, {"domain", "add", n});
  EXPECT_TRUE(mentions(expect(2, {"domain", "add", "d.example.io"}), "403 quota_exceeded"));
  expect(0, {"domain", "rm", "c.example.io"});

  EXPECT_TRUE(mentions(expect(2, {"domain", "add", "shared.example.net"}), "409 domain_conflict"));
  EXPECT_TRUE(mentions(expect(2, {"domain", "add", "x.halvane.test"}), "400 invalid_request"));
  EXPECT_TRUE(mentions(expect(2, {"domain", "front", "docs.example.org", "-front", "node", "-node", "alice/web1"}),
                       "does not run the entrypoint role"));
  std::string scope = expect(2, {"domain", "add", "c.example.io"}, "hvt_readonly");
  EXPECT_TRUE(mentions(scope, "403 scope_denied")) << scope;
  expect(0, {"domain", "list"}, "hvt_readonly");

  // The shared edge's budget for new hostnames under a wildcard: not yet.
  for (int i = 0; i < 10; i++) {
    expect(0, {"domain", "bind", ".preview.example.com", "pr-" + std::to_string(100 + i), "-target", "alice/web1/api"});
  }
  std::string full = expect(1, {"domain", "bind", ".preview.example.com", "pr-200", "-target", "alice/web1/api"});
  EXPECT_TRUE(mentions(full, "429 cert_budget_exhausted")) << full;
  EXPECT_TRUE(mentions(full, "this is a rolling window, not a wall: wait and re-run.")) << full;

  // An unproven claim is dropped after a week: refused for good then.
  console_->account()->Clock += devconsole::kClaimTTL + devconsole::kCheckEvery;
  EXPECT_TRUE(mentions(expect(2, {"domain", "verify", "docs.example.org"}), "404 not_found"));
}

}  // namespace
