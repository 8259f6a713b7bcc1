/*
 * Checks the helpers that shape tool output: durations and ages, cron schedules, URL and host
 * handling, shell quoting, error rendering and enum schemas. They are called directly, with no
 * server or Console, mostly through tables of input and expected text that print the failing
 * input. Time is passed in as a value, so results don't depend on the clock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "errs/error.h"
#include "mcpserver/errors.h"
#include "mcpserver/outcome.h"
#include "mcpserver/schema.h"

namespace mcpserver {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::system_clock;

// Units of zero are skipped, even in the middle: 86460 is one day and 60 seconds, giving "1d1m"
// with no "0h". Negative input is clamped to "0s", and days are the largest unit.
TEST(Formatters, HumanDuration) {
  std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0s"}, {-5, "0s"}, {59, "59s"}, {90, "1m30s"}, {3600, "1h"}, {3660, "1h1m"},
      {86400, "1d"}, {86400 + 3661, "1d1h1m1s"}, {86460, "1d1m"}, {30 * 86400, "30d"}};
  for (const auto& [secs, want] : cases) EXPECT_EQ(humanDuration(secs), want) << secs;
}

// Zero and negative timestamps mean "never" whatever now is. Otherwise the difference is
// formatted: 1000 - 820 is 180 seconds, so "3m ago".
TEST(Formatters, HumanAgo) {
  Clock::time_point now(std::chrono::seconds(1000));
  EXPECT_EQ(humanAgo(1010, now), "in 10s");
  EXPECT_EQ(humanAgo(1000, now), "just now");
  EXPECT_EQ(humanAgo(820, now), "3m ago");
  EXPECT_EQ(humanAgo(0, now), "never");
  EXPECT_EQ(humanAgo(-3, now), "never");
}

TEST(Formatters, CronEvery) {
  std::vector<std::pair<int64_t, std::string>> cases = {
      {1, "* * * * *"},           {60, "* * * * *"},          {61, "*/1 * * * *"},        {89, "*/1 * * * *"},
      {90, "*/1 * * * *"},        {300, "*/5 * * * *"},       {420, "*/6 * * * *"},       {2700, "*/30 * * * *"},
      {3569, "*/30 * * * *"},     {3570, "*/30 * * * *"},     {3599, "*/30 * * * *"},     {3600, "0 * * * *"},
      {5400, "0 * * * *"},        {7200, "0 */2 * * *"},      {18000, "0 */4 * * *"},     {21600, "0 */6 * * *"},
      {43200, "0 */12 * * *"},    {84599, "0 */12 * * *"},    {84600, "0 */12 * * *"},    {86400, "0 0 * * *"},
      {3 * 86400, "0 0 * * *"},   {4 * 86400, "0 0 * * *"},   {604800, "0 0 * * 0"},      {30 * 86400, "0 0 * * 0"}};
  for (const auto& [p, want] : cases) EXPECT_EQ(cronEvery(p), want) << p;
}

// shortName cuts at the first slash only, so "a/b/c" keeps "b/c". urlHost drops port and IPv6
// brackets, and gives an empty string when the URL does not parse.
TEST(Formatters, ShortNameAndURLHost) {
  EXPECT_EQ(shortName("alice/vm1"), "vm1");
  EXPECT_EQ(shortName("vm1"), "vm1");
  EXPECT_EQ(shortName("a/b/c"), "b/c");
  EXPECT_EQ(urlHost("https://console.example.com:8443/x"), "console.example.com");
  EXPECT_EQ(urlHost("http://[::1]:80/"), "::1");
  EXPECT_EQ(urlHost("http://bad host/"), "");
}

TEST(Formatters, Absolutize) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  };
  // A relative ref replaces the last path segment of the base, so "c/d" on /a/b gives /a/c/d, and
  // "//cdn.example/x" takes just the scheme. An empty ref stays empty rather than becoming the
  // base, and an unusable base returns the ref as it came.
  std::vector<Case> cases = {
      {"https://c.example.com/", "/api/v1/ping/abc", "https://c.example.com/api/v1/ping/abc"},
      {"https://c.example.com//", "  /p  ", "https://c.example.com/p"},
      {"https://c.example.com/base", "https://other.example/x", "https://other.example/x"},
      {"https://c.example.com/a/b", "c/d", "https://c.example.com/a/c/d"},
      {"https://c.example.com", "c", "https://c.example.com/c"},
      {"https://c.example.com/a/b", "../x?y=1", "https://c.example.com/x?y=1"},
      {"https://c.example.com/a", "//cdn.example/x", "https://cdn.example/x"},
      {"https://c.example.com/a", "", ""},
      {"http://bad host", "/p", "/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(absolutize(c.base, c.ref), c.want) << c.base << " + " << c.ref;
}

// The 172 entries mark the edges of the private block, 172.16 to 172.31, with 172.32 just outside.
// An IPv4-mapped IPv6 address is judged by its IPv4 part, and "localhost" counts as the whole name
// or the last label, not as the first.
TEST(Formatters, PrivateHost) {
  for (const char* h : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.1.1", "::1",
                        "fe80::1", "fd00::5", "LOCALHOST", "api.localhost", " localhost ", "::ffff:10.0.0.1", "[::1]", "[fd00::5]"}) {
    EXPECT_TRUE(privateHost(h)) << h;
  }
  for (const char* h : {"", "console.example.com", "8.8.8.8", "172.32.0.1", "2001:db8::1", "localhost.example"}) {
    EXPECT_FALSE(privateHost(h)) << h;
  }
}

TEST(Formatters, ReachabilityWarnings) {
  EXPECT_TRUE(reachabilityWarnings("ping_url", "https://console.example.com/p").empty());
  auto w = reachabilityWarnings("ping_url", "http://127.0.0.1:8080/p");
  ASSERT_EQ(w.size(), 1u);
  // 42 is the length of the expected text, so this compares the start of the warning.
  EXPECT_EQ(w[0].substr(0, 42), "ping_url resolves to \"127.0.0.1\", which is");
  EXPECT_THAT(w[0], HasSubstr("Point HALVANE_CONSOLE at an address that machine can reach"));
}

TEST(Formatters, RequireAppTarget) {
  EXPECT_EQ(requireAppTarget("domain_bind", " alice/vm1/web "), "alice/vm1/web");
  errs::Error e = errs::capture([] { requireAppTarget("domain_bind", "alice/vm1"); });
  ASSERT_TRUE(e);
  EXPECT_TRUE(errs::is(e, errBadArgument));
  EXPECT_EQ(e.message(),
            "domain_bind failed: invalid_argument\n"
            "target \"alice/vm1\" is not a Halvane app target.\n"
            "An app target is \"username/daemon/app\", for example 'alice/vm1/web'.\n"
            "fix: call service_list (no arguments) and copy a value from an item's \"target\" field");
}

// A tilde is expanded by the shell at the start of a word, so "~alice/x" is quoted and "a~b" is
// not. An inner quote closes the string, adds an escaped quote and reopens it. An empty word needs
// '' or the argument would vanish.
TEST(Formatters, ShellWordQuotesOnlyWhatTheShellWouldRead) {
  EXPECT_EQ(shellWord("https://web-alice.halvane.test"), "https://web-alice.halvane.test");
  EXPECT_EQ(shellWord("https://x.test/$(reboot)"), "'https://x.test/$(reboot)'");
  EXPECT_EQ(shellWord("a'b; c"), "'a'\\''b; c'");
  EXPECT_EQ(shellWord(""), "''");
  EXPECT_EQ(shellWord("~alice/x"), "'~alice/x'");
  EXPECT_EQ(shellWord("a~b"), "a~b");
}

TEST(Render, LinesAndTrimming) {
  EXPECT_EQ(render("host_list", "not_found", "  detail \n", " fix it ").message(),
            "host_list failed: not_found\ndetail\nfix: fix it");
  // A detail or fix that is blank after trimming drops its whole line, so no bare "fix:" appears.
  EXPECT_EQ(render("host_list", "error", " \n", "").message(), "host_list failed: error");
  EXPECT_FALSE(toolError("host_list", errs::Error()));
  errs::Error a = argError("x", "bad", "");
  EXPECT_EQ(a.message(), "x failed: invalid_argument\nbad");
  EXPECT_TRUE(errs::is(a, errBadArgument));
  EXPECT_EQ(errBadArgument.message(), "invalid_argument");
  // errs::is goes by the marker error that argError attaches, not by matching text: rendering the
  // same code by hand does not make it an errBadArgument.
  EXPECT_FALSE(errs::is(render("x", "invalid_argument", "", ""), errBadArgument));
}

// One optional field with a description and one required field, enough to show that adding an enum
// leaves both properties alone.
struct enumRec {
  std::string kind, other;
  static auto jsonFields() {
    using F = jsonio::Fields<enumRec>;
    return std::make_tuple(F::omit("kind", &enumRec::kind, "which"), F::req("other", &enumRec::other));
  }
};

TEST(EnumSchema, InjectsListsInOrder) {
  nlohmann::json s = enumSchema<enumRec>({{"kind", serviceKinds}});
  EXPECT_EQ(s["properties"]["kind"]["enum"], nlohmann::json(serviceKinds));
  EXPECT_EQ(s["properties"]["kind"]["description"], "which");
  EXPECT_EQ(s["required"], nlohmann::json({"other"}));
  EXPECT_EQ(s["additionalProperties"], false);
}

TEST(EnumSchemaDeathTest, UnknownPropertyStopsTheProgram) {
  // The pattern is a regular expression, hence the escaped parentheses. It includes the full type
  // name, so moving or renaming enumRec means changing it here too.
  EXPECT_DEATH(enumSchema<enumRec>({{"nope", rawProtos}}),
               "mcpserver: enum for unknown property \"nope\" on mcpserver::\\(anonymous namespace\\)::enumRec");
}

}  // namespace
}  // namespace mcpserver
