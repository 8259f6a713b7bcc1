#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apiclient/client.h"
#include "apiclient/inventory.h"
#include "mcpserver/errors.h"
#include "testkit/server.h"

namespace mcpserver {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

errs::Error topologyError(const testkit::Reply& r) {
  testkit::Server console;
  console.on("GET", "/api/v1/topology", r);
  apiclient::Client c = apiclient::New(console.url(), "hvt_x");
  return errs::capture([&] { apiclient::InventoryAPI(c).Topology(ctx::background()); });
}

TEST(Classify, EveryConsoleRefusal) {
  struct Case {
    const char* name;
    testkit::Reply reply;
    const char* code;
    const char* detailStart;  // "" when the detail is the error's own text
    const char* fixHas;
    const char* fixLacks = nullptr;  // the cure of the kind, which does not fit
  };
  std::vector<Case> cases = {
      {"scope with allowed list", testkit::envelope(403, "scope_denied", "token scope", {"read", "hosts:manage"}),
       "scope_denied", "The API token this MCP server uses does not carry the scope this call needs.\n",
       "includes any of [read, hosts:manage] in the Console web UI"},
      {"scope without list", testkit::envelope(403, "scope_denied", "token scope"), "scope_denied",
       "The API token this MCP server uses", "includes the scope this call needs in the Console"},
      {"unauthorized", testkit::envelope(401, "unauthorized", "token revoked"), "unauthorized", "",
       "HALVANE_TOKEN is missing, expired or revoked"},
      {"quota is not forbidden", testkit::envelope(403, "quota_exceeded", "hosts: 3 of 3"), "quota_exceeded", "",
       "plan limit is reached"},
      {"404 with envelope", testkit::envelope(404, "not_found", "no such host"), "not_found", "",
       "copy an exact value from the listing"},
      {"404 without envelope", testkit::text(404, "404 page not found\n"), "console_outdated",
       "This Console does not implement the endpoint this tool calls: it runs an older build than this CLI.\n",
       "version mismatch between the halvanectl binary and the Console"},
      {"404 html page", testkit::html(404, "<html><body>gone</body></html>"), "console_outdated", "This Console",
       "by running `halvanectl self-update` (it checks the download's sha256"},
      {"conflict", testkit::envelope(409, "conflict", "name taken"), "conflict", "", "List first"},
      {"forbidden", testkit::envelope(403, "forbidden", "admin only"), "forbidden", "", "do NOT retry"},
      {"rate limited", testkit::envelope(429, "rate_limited", "slow down"), "rate_limited", "",
       "retry the same call unchanged"},
      {"invalid", testkit::envelope(400, "invalid", "port must be positive"), "invalid_request",
       "The Console rejected the arguments.\n", "it names the offending field"},
      {"server", testkit::envelope(500, "internal", "db down"), "console_error", "", "Retry once"},
      // Refusals of a binding that keep the kind they share but not its
      // cure: nothing is removed, and a window of an hour is waited out.
      {"unverified domain", testkit::envelope(409, "domain_unverified", "blog.example.com is not verified yet"),
       "conflict", "", "has not proven ownership yet; nothing has to be removed. Call domain_verify with that domain",
       "remove the existing one"},
      {"certificate window", testkit::envelope(429, "cert_budget_exhausted", "used up for this hour (10 an hour)"),
       "rate_limited", "", "Do NOT retry now", "wait a few seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errs::Error err = topologyError(c.reply);
    ASSERT_TRUE(err);
    Classified got = classify(err);
    EXPECT_EQ(got.code, c.code);
    EXPECT_THAT(got.detail, StartsWith(c.detailStart));
    EXPECT_THAT(got.detail, HasSubstr(err.message()));
    EXPECT_THAT(got.fix, HasSubstr(c.fixHas));
    if (c.fixLacks) {
      EXPECT_THAT(got.fix, Not(HasSubstr(c.fixLacks)));
    }
  }
}

TEST(Classify, TransportAndUnknownFailures) {
  int port;
  {
    testkit::Server gone;
    port = gone.port();
  }
  apiclient::Client c = apiclient::New("http://127.0.0.1:" + std::to_string(port), "hvt_x");
  errs::Error err = errs::capture([&] { apiclient::InventoryAPI(c).Topology(ctx::background()); });
  Classified got = classify(err);
  EXPECT_EQ(got.code, "console_unreachable");
  EXPECT_THAT(got.fix, HasSubstr("do not retry with different arguments"));

  Classified other = classify(errs::New("disk on fire"));
  EXPECT_EQ(other.code, "error");
  EXPECT_EQ(other.detail, "disk on fire");
  EXPECT_EQ(other.fix, "report this message to the user; it is not a known Halvane failure mode.");
}

TEST(Classify, ToolErrorRendersTheThreeParts) {
  errs::Error err = topologyError(testkit::envelope(404, "not_found", "no such host"));
  std::string text = toolError("host_remove", err).message();
  std::vector<std::string> lines;
  for (size_t a = 0, b; a <= text.size(); a = b + 1) {
    b = text.find('\n', a);
    if (b == std::string::npos) b = text.size();
    lines.push_back(text.substr(a, b - a));
  }
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_EQ(lines[0], "host_remove failed: not_found");
  EXPECT_EQ(lines[1], err.message());
  EXPECT_THAT(lines[2], StartsWith("fix: one of the names in this call does not exist."));
}

}  // namespace
}  // namespace mcpserver
