// The watchdog tools end to end against the emulator: the integration they
// hand out works when a shell runs it, and every likely cause can be
// produced from pings and silence.
#include <gmock/gmock.h>

#include <limits>

#include "emulator_fixture.h"
#include "fixture.h"
#include "strs/strs.h"
#include "testkit/runner.h"

namespace mcpserver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr int64_t hour = 3600, day = 86400;

// Runs the tools against the emulator's own clock and ping handling, so a test reaches a status by
// moving time and sending pings, not by scripting replies. Pings come in either directly through
// ping() or over HTTP through a real shell and curl.
struct WatchdogTools : EmulatorTools {
  // Pings a watchdog directly, as a job would, at the current time.
  void ping(const std::string& name, const char* kind, int64_t at = 0) {
    // Zero means "leave the clock alone". The move has to come before the ping, because the ping
    // is stamped with the account's clock. The parameter hides the fixture's method of the same
    // name, hence this->.
    if (at) this->at(at);
    auto acc = console->account();
    for (auto& d : acc->Watchdogs.List) {
      // A name that matches no watchdog pings nothing and reports nothing, so a mistyped name
      // shows up only in later expectations.
      if (d.Name == name) acc->Watchdogs.ping(d, kind, acc->Clock);
    }
  }
  // Asks the tool afresh and keeps its order, so comparing the result with a vector checks the
  // number and the ranking of the causes as well as their text.
  std::vector<std::string> causes(const std::string& name) {
    json out = ok("watchdog_troubleshoot", {{"watchdog", name}});
    std::vector<std::string> c;
    for (const json& x : out["likely_causes"]) c.push_back(x["cause"]);
    return c;
  }
  // Runs a shell command the way a user pastes it, with no proxy between
  // curl and the emulator.
  testkit::RunResult sh(const std::string& command) {
    testkit::RunOptions o;
    o.args = {"-c", command};
    // A proxy taken over from the developer's environment would be asked to fetch a loopback
    // address, and the pings would not reach the emulator.
    o.unset = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    return box.run("/bin/sh", o);
  }
  testkit::Sandbox box;
};

// Follows one watchdog from creation through its generated texts to real pings: first the strings
// are compared exactly, then the same strings are executed, so the text a user copies is the text
// that was tried.
TEST_F(WatchdogTools, CreateHandsOutWorkingIntegration) {
  // The job text has spaces around it on purpose: the prompt further down shows it trimmed. It
  // only feeds that prompt and is absent from the request body checked next.
  json out = ok("watchdog_create", {{"name", "nightly-backup"}, {"period", day}, {"grace", hour},
                                    {"job", " nightly postgres backup "}, {"group", "backups"}});
  EXPECT_EQ(lastBody("POST", "/api/v1/watchdogs"), R"({"name":"nightly-backup","period":86400,"grace":3600,"group":"backups"})");
  // This local hides the fixture's ping() for the rest of the test; pings here go through the
  // shell instead.
  std::string ping = out["ping_url"];
  ASSERT_THAT(ping, StartsWith(console->baseURL() + "/w/"));  // made absolute on the Console
  EXPECT_EQ(out["start_url"], ping + "/start");
  EXPECT_EQ(out["fail_url"], ping + "/fail");
  EXPECT_EQ(out["expected_every"], "1d");
  // Period plus grace: 86400 + 3600 = 90000 seconds, shown as 1d1h.
  EXPECT_EQ(out["alerts_after"], "1d1h");
  EXPECT_EQ(out["group"], "backups");
  EXPECT_EQ(out["curl_snippet"], "curl -fsS " + ping);
  // The start ping ends in a semicolon, not &&, so the job still runs when that ping fails. The if
  // then picks the success or the fail URL from the job's exit status.
  std::string cron = "0 0 * * * curl -fsS " + ping + "/start; if /path/to/job; then curl -fsS " + ping +
                     "; else curl -fsS " + ping + "/fail; fi";
  EXPECT_EQ(out["cron_line"], cron);
  // The whole prompt is compared, so any change of wording in the tool has to be repeated here.
  // The cron line inside it must be the same string as cron_line.
  EXPECT_EQ(out["integration_prompt"],
            "Wire up a dead-man's-switch ping for my \"nightly-backup\" job (nightly postgres backup), monitored by a "
            "Halvane watchdog.\n"
            "\n"
            "The watchdog expects one successful run every 1d and alerts if no ping arrives for 1d1h.\n"
            "\n"
            "Ping endpoints (possession of the URL is the credential - keep it out of public repos):\n"
            "- success (any HTTP GET/POST): curl -fsS " + ping + "\n"
            "- run started (optional, enables stall and duration tracking): curl -fsS " + ping + "/start\n"
            "- run failed (optional, alerts immediately instead of waiting out the timeout): curl -fsS " + ping + "/fail\n"
            "\n"
            "Task:\n"
            "1. Find the job on this machine (crontab, systemd timer, CI schedule, or script); if it does not exist "
            "yet, ask me what it should do and create it.\n"
            "2. Make it report to the watchdog: signal the start, ping success only when the job exits successfully, "
            "and ping fail otherwise.\n"
            "3. For cron, this wrapped one-liner is the preferred shape:\n"
            "   " + cron + "\n"
            "4. Show me the changes before applying them.");
  EXPECT_EQ(out["summary"], "Created watchdog \"nightly-backup\". It expects a ping every 1d and alerts after 1d1h of "
                            "silence. Nothing pings it yet.");
  EXPECT_EQ(out["next_steps"][1], "Send one ping now to prove the URL is reachable from that machine: curl -fsS " + ping);
  // The emulator listens on loopback, which no job elsewhere reaches.
  ASSERT_EQ(out["warnings"].size(), 1u);
  EXPECT_THAT(out["warnings"][0].get<std::string>(), StartsWith("the ping URL resolves to \"127.0.0.1\""));

  // The curl snippet, pasted into a shell, brings the watchdog up.
  auto r = sh(out["curl_snippet"]);
  // With -f, curl exits non-zero on an HTTP error status, so exit code 0 means the ping was
  // accepted and not merely sent.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  json list = ok("watchdog_list");
  EXPECT_EQ(list["watchdogs"][0]["display_status"], "up");

  // The cron line's command, with a job that succeeds and one that fails.
  std::string command = cron.substr(std::string("0 0 * * * ").size());
  // Works on a copy, so each call starts from the untouched placeholder. If the placeholder were
  // missing, find would return npos and replace would throw.
  auto withJob = [&](const char* job) {
    std::string c = command;
    c.replace(c.find("/path/to/job"), std::string("/path/to/job").size(), job);
    return c;
  };
  // Moving the clock lets last_ping tell this run from the snippet's earlier ping at T0, since the
  // status is "up" after both.
  at(T0 + 600);
  r = sh(withJob("true"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  list = ok("watchdog_list");
  EXPECT_EQ(list["watchdogs"][0]["display_status"], "up");
  EXPECT_EQ(list["watchdogs"][0]["last_ping"], T0 + 600);
  r = sh(withJob("false"));
  // The exit code is still 0 although the job failed: the line ends with the curl to the fail URL,
  // and that is the status the shell returns. The failure shows in the watchdog, not here.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The clock has not moved since the successful run, so the watchdog is down because of the fail
  // ping alone and not because a deadline passed.
  EXPECT_EQ(ok("watchdog_list")["watchdogs"][0]["display_status"], "down");
  json t = ok("watchdog_troubleshoot", {{"watchdog", "nightly-backup"}});
  EXPECT_EQ(t["outages"][0]["cause"], "down_fail");
  EXPECT_EQ(t["likely_causes"][0]["cause"], "The job ran and reported failure.");
}

// Separates a grace that was left out from a grace of zero, then goes through the refusals.
TEST_F(WatchdogTools, CreateDefaultsAndRefusals) {
  // Without a grace the request carries 60 seconds, written out in the body.
  ok("watchdog_create", {{"name", "a"}, {"period", hour}});
  EXPECT_EQ(lastBody("POST", "/api/v1/watchdogs"), R"({"name":"a","period":3600,"grace":60})");
  // An explicit 0 must survive as 0; treating it as "not given" would turn it into the default of
  // 60.
  ok("watchdog_create", {{"name", "b"}, {"period", hour}, {"grace", 0}});
  EXPECT_EQ(lastBody("POST", "/api/v1/watchdogs"), R"({"name":"b","period":3600,"grace":0})");
  EXPECT_EQ(fails("watchdog_create", {{"name", "c"}, {"period", 0}}),
            "watchdog_create failed: invalid_argument\nperiod 0 is not a number of seconds.\nfix: pass how often a "
            "successful run is expected, in SECONDS: 3600 hourly, 86400 daily, 604800 weekly");
  EXPECT_EQ(fails("watchdog_create", {{"name", "c"}, {"period", 60}, {"grace", -1}}),
            "watchdog_create failed: invalid_argument\ngrace -1 is negative.\nfix: pass the extra slack before "
            "alerting, in SECONDS, for example 3600 for a job that can take up to an hour");
  // The name was taken by the first call in this test. Only the start of the message is compared
  // here, which fixes the error code and leaves the rest open.
  EXPECT_THAT(fails("watchdog_create", {{"name", "a"}, {"period", 60}}), StartsWith("watchdog_create failed: conflict\n"));
  EXPECT_THAT(fails("watchdog_create", {{"name", "Caps"}, {"period", 60}}),
              StartsWith("watchdog_create failed: invalid_request\n"));
  // Only "a" and "b" exist, so none of the refused calls left a watchdog behind.
  EXPECT_EQ(ok("watchdog_list")["watchdogs"].size(), 2u);
}

// One pair of watchdogs goes through the whole life cycle. The steps build on each other: later
// calls rely on the names, periods and clock left by earlier ones.
TEST_F(WatchdogTools, ListUpdatePauseResumeDelete) {
  EXPECT_EQ(ok("watchdog_list")["summary"], "This account has no watchdogs.");
  // A name made of digits could be mistaken for an id. This watchdog has id 1 and "sync" has id 2,
  // which the lookups below depend on.
  ok("watchdog_create", {{"name", "42"}, {"period", day}});
  ok("watchdog_create", {{"name", "sync"}, {"period", hour}, {"grace", 300}});
  ping("sync", "success");
  at(T0 + 2 * hour);
  json list = ok("watchdog_list");
  EXPECT_EQ(list["summary"], "2 watchdog(s): 1 down, 1 never pinged.");
  EXPECT_EQ(list["next_steps"].size(), 2u);
  EXPECT_EQ(list["watchdogs"][1]["display_status"], "down");
  // The outage dates from the missed deadline, not from the moment the list was read: the ping at
  // T0 plus 3600 plus 300 gives T0 + 3900, while the clock stands at T0 + 7200.
  EXPECT_EQ(list["watchdogs"][1]["down_since"], T0 + hour + 300);
  EXPECT_EQ(list["watchdogs"][1]["last_ping_human"], "2h ago");
  EXPECT_EQ(list["watchdogs"][1]["troubleshoot_args"], json({{"watchdog", "sync"}}));

  // "2" is the id of sync even though another watchdog's name is a number.
  EXPECT_EQ(fails("watchdog_update", {{"watchdog", "2"}, {"period", hour}, {"group", ""}}),
            "watchdog_update failed: invalid_argument\nnothing to change on watchdog \"sync\": no name, period, grace "
            "or group differing from the current values was given.\nfix: pass at least one of name, period (seconds), "
            "grace (seconds) or group with a new value");
  // Only the fields given are sent, and grace 0 is among them: zero is a new value here, not an
  // omission.
  json out = ok("watchdog_update", {{"watchdog", "sync"}, {"period", 1800}, {"grace", 0}, {"group", "ops"}});
  EXPECT_EQ(lastBody("PATCH", "/api/v1/watchdogs/2"), R"({"period":1800,"grace":0,"group":"ops"})");
  EXPECT_EQ(out["summary"], "Updated watchdog \"sync\": period 1h -> 30m, grace 5m -> 0s, filed under group \"ops\".");
  EXPECT_EQ(out["next_steps"][0], "It now expects a ping every 30m and alerts after 30m of silence.");
  // Comparing with the whole array also proves that this is the only warning.
  EXPECT_EQ(out["warnings"], json({"the period got shorter (1h -> 30m). If the job does not actually run that often, "
                                   "this watchdog will alert between genuine runs."}));
  // The messages use the old name for the watchdog being changed; from here on it answers to
  // "weekly" and keeps id 1. The period stays the same, so there is no warning about it.
  out = ok("watchdog_update", {{"watchdog", "42"}, {"name", "weekly"}, {"group", "ops"}});
  EXPECT_EQ(out["summary"], "Updated watchdog \"42\": name \"42\" -> \"weekly\", filed under group \"ops\".");
  EXPECT_FALSE(out.contains("warnings"));
  // The hint differs from the one watchdog_create gives: on an update, leaving grace out keeps the
  // current value instead of filling in a default.
  EXPECT_THAT(fails("watchdog_update", {{"watchdog", "sync"}, {"grace", -5}}),
              HasSubstr("grace -5 is negative.\nfix: pass the extra slack before alerting, in SECONDS (0 alerts as "
                        "soon as the period lapses). Omit grace to leave it unchanged"));

  out = ok("watchdog_pause", {{"watchdog", "sync"}});
  EXPECT_EQ(out["watchdog"]["display_status"], "paused");
  EXPECT_EQ(out["summary"], "Paused watchdog \"sync\". It will not alert until it is resumed; its history and ping "
                            "URL are unchanged.");
  out = ok("watchdog_resume", {{"watchdog", "sync"}});
  // The last ping is two hours old and the period is now 30 minutes, yet the status is "up":
  // resuming gives the job a fresh period instead of reporting the old silence.
  EXPECT_EQ(out["watchdog"]["display_status"], "up");
  EXPECT_EQ(out["next_steps"][0], "Make sure the job is running again: it must ping within 30m or this watchdog goes down.");

  // The refusal spells out what would be lost. The confirmed call after it finds the same watchdog
  // by name, so nothing was removed here.
  EXPECT_EQ(fails("watchdog_delete", {{"watchdog", "weekly"}, {"confirm", false}}),
            "watchdog_delete failed: invalid_argument\nconfirm was false, so nothing was deleted. This would delete "
            "watchdog \"weekly\" (id 1), its history, and its ping URL; any job still pinging it would get 404s.\n"
            "fix: to stop alerts without losing history, call watchdog_pause with watchdog \"weekly\" instead. To "
            "really delete it, call again with confirm: true");
  out = ok("watchdog_delete", {{"watchdog", "weekly"}, {"confirm", true}});
  EXPECT_EQ(out["removed"], "watchdog \"weekly\" (id 1)");
  EXPECT_EQ(out["summary"], "Deleted watchdog \"weekly\" (id 1). Its ping URL now returns 404.");
  // A deleted name is treated like one that never existed, and the list of known watchdogs shrinks
  // to "sync".
  EXPECT_EQ(fails("watchdog_pause", {{"watchdog", "weekly"}}),
            "watchdog_pause failed: invalid_argument\nno watchdog named or numbered \"weekly\" in this account.\nknown "
            "watchdogs: sync\nfix: call watchdog_list and copy a \"name\" or \"id\" value");
}

// Each watchdog is named after the situation it is driven into. They share one clock, so the pings
// are interleaved in time order and the causes are read at the end, at t + 2 hours. With a period
// of 3600 and a grace of 600, a ping holds for 4200 seconds.
TEST_F(WatchdogTools, EveryLikelyCauseBranch) {
  for (const char* name : {"never", "failed", "stalled", "silent", "tight", "held", "healthy"}) {
    ok("watchdog_create", {{"name", name}, {"period", hour}, {"grace", 600}});
  }
  ok("watchdog_create", {{"name", "idle"}, {"period", hour}});
  // Paused before any ping, so two explanations could apply; the last checks make sure only one is
  // given.
  ok("watchdog_pause", {{"watchdog", "idle"}});
  // tight: three runs that finished just after their deadline, then one
  // that failed.
  int64_t t = T0;
  ping("tight", "success", t);
  for (int i = 0; i < 3; ++i) {
    // The gap is 4320 seconds against a deadline of 4200, so each late run ends an outage of 120
    // seconds, well under the grace of 600. After the loop t is T0 + 12960.
    t += hour + 600 + 120;  // two minutes past the deadline
    ping("tight", "success", t);
  }
  // These get their first ping only now. The hours before it do not count as an outage, as the
  // healthy watchdog's 100 percent uptime shows.
  ping("failed", "success", t);
  ping("stalled", "success", t);
  ping("silent", "success", t);
  ping("held", "success", t);
  ping("healthy", "success", t);
  ping("failed", "fail", t + 60);
  ping("tight", "fail", t + 60);
  // A start with no success or fail after it; the later clock moves carry it past its deadline.
  ping("stalled", "start", t + 120);
  at(t + 1800);
  // At t + 1800 the watchdog is still within its 4200 seconds, so it is paused while up and has no
  // outage that could add a second cause.
  ok("watchdog_pause", {{"watchdog", "held"}});
  ping("healthy", "success", t + hour);
  // Pings an hour apart stay inside the deadline. This last one also sets the clock for the
  // reports below.
  ping("healthy", "success", t + 2 * hour);

  EXPECT_EQ(causes("never"), std::vector<std::string>{"The watchdog was never integrated: no ping has ever arrived."});
  json never = ok("watchdog_troubleshoot", {{"watchdog", "never"}});
  std::string ping0 = never["watchdog"]["ping_url"];
  EXPECT_EQ(never["likely_causes"][0]["check"],
            "run 'curl -fsS " + ping0 + "' ON the machine that runs the job. If that works, the URL is fine and the job "
                                        "never calls it; if it fails, that machine cannot reach the Console.");
  // -1 stands for "no uptime known", which keeps a watchdog without any ping apart from one that
  // was down all the time at 0.
  EXPECT_EQ(never["uptime_pct"], -1);
  // The default range is a day in 24 buckets, and a dot marks one without data.
  EXPECT_EQ(never["buckets"], "........................");
  EXPECT_EQ(never["summary"], "Watchdog \"never\" is \"new\"; last ping never; 0 outage(s) in the last day.");
  EXPECT_EQ(never["warnings"].size(), 1u);

  EXPECT_EQ(causes("failed"), std::vector<std::string>{"The job ran and reported failure."});
  EXPECT_EQ(causes("stalled"),
            std::vector<std::string>{"A run started and never finished within period + grace: the job hung."});
  json stalled = ok("watchdog_troubleshoot", {{"watchdog", "stalled"}});
  EXPECT_THAT(stalled["likely_causes"][0]["check"].get<std::string>(), HasSubstr("raise grace (currently 10m)"));
  EXPECT_EQ(causes("silent"), std::vector<std::string>{"The job stopped running, or the machine lost outbound network."});
  json silent = ok("watchdog_troubleshoot", {{"watchdog", "silent"}});
  // Down since t + 4200 and read at t + 7200: 3000 seconds, or 50 minutes.
  EXPECT_THAT(silent["likely_causes"][0]["evidence"].get<std::string>(),
              StartsWith("the most recent outage (started 50m ago) has cause down_silent"));
  // Buckets run from old to new, so an outage that is still going on marks the last one.
  EXPECT_THAT(silent["buckets"].get<std::string>(), ::testing::EndsWith("!"));
  // The newest outage's cause first, then the pattern of short outages.
  json tight = ok("watchdog_troubleshoot", {{"watchdog", "tight"}});
  EXPECT_EQ(causes("tight"), (std::vector<std::string>{"The job ran and reported failure.",
                                                        "Grace is too small for the job's real runtime."}));
  // Of the four outages only the three late runs count. The one begun by the fail ping is still
  // open and has long outlasted the grace.
  EXPECT_EQ(tight["likely_causes"][1]["evidence"],
            "3 outages in this window were shorter than the grace window (10m), which is the signature of a job that "
            "finishes just after the deadline.");
  EXPECT_EQ(tight["outages"].size(), 4u);
  // Outages are listed newest first: entry 0 is the failure, entry 1 the last late run with its
  // 120 seconds.
  EXPECT_EQ(tight["outages"][1]["duration_human"], "2m");
  EXPECT_EQ(causes("held"), std::vector<std::string>{"Alerting is suppressed: this watchdog is paused."});
  // Never pinged and paused: only the pause counts.
  EXPECT_EQ(causes("idle"), std::vector<std::string>{"Alerting is suppressed: this watchdog is paused."});
  json healthy = ok("watchdog_troubleshoot", {{"watchdog", "healthy"}, {"range", "month"}});
  EXPECT_EQ(healthy["likely_causes"].size(), 1u);
  EXPECT_EQ(healthy["likely_causes"][0]["cause"], "No problem detected.");
  // The current time equals the last ping's time because that ping was the last thing to move the
  // clock.
  EXPECT_EQ(healthy["likely_causes"][0]["evidence"],
            "status is \"up\" with no outages in this window; the last ping arrived at unix " + std::to_string(now()) +
                ".");
  // A month is cut into 30 buckets instead of the day's 24.
  EXPECT_EQ(healthy["buckets"].get<std::string>().size(), 30u);
  EXPECT_EQ(healthy["uptime_pct"], 100);
  EXPECT_EQ(healthy["next_steps"][1], "Start with: nothing to do. Widen the range (month, quarter) to look further back.");
}

// URLs a Console hands out are pasted into shells: what is not a plain
// http(s) URL is quoted or left out, never spliced in as it is.
struct WatchdogURLs : ToolFixture {
  // Has the Console answer a create with the given ping URL, so a test can feed in URLs the
  // emulator would not produce. The period is a week and the reply's grace is 0.
  json created(const std::string& pingURL) {
    console.on("POST", "/api/v1/watchdogs",
               testkit::json(200, json{{"id", 7}, {"name", "job"}, {"period", 86400 * 7}, {"grace", 0},
                                       {"display_status", "new"}, {"ping_url", pingURL}}
                                      .dump()));
    return ok("watchdog_create", {{"name", "job"}, {"period", 86400 * 7}});
  }
};

TEST_F(WatchdogURLs, PlainURLsStayExact) {
  // Holds the punctuation a URL may carry without needing quotes in a shell: dash, underscore, dot
  // and tilde.
  json out = created("https://console.example.com/w/Ab-9_x.~y");
  EXPECT_EQ(out["curl_snippet"], "curl -fsS https://console.example.com/w/Ab-9_x.~y");
  // A weekly period becomes Sunday at midnight. /start and /fail are appended directly to the URL.
  EXPECT_EQ(out["cron_line"],
            "0 0 * * 0 curl -fsS https://console.example.com/w/Ab-9_x.~y/start; if /path/to/job; then curl -fsS "
            "https://console.example.com/w/Ab-9_x.~y; else curl -fsS https://console.example.com/w/Ab-9_x.~y/fail; fi");
  EXPECT_FALSE(out.contains("warnings"));
}

TEST_F(WatchdogURLs, ShellCharactersAreQuoted) {
  // Each special part breaks an unquoted command in its own way: $( ) runs a command, & ends one,
  // the space splits words, and % matters to cron.
  json out = created("https://console.example.com/w/a$(touch pwned)&b=1%20");
  const std::string quoted = "'https://console.example.com/w/a$(touch pwned)&b=1%20'";
  EXPECT_EQ(out["curl_snippet"], "curl -fsS " + quoted);
  EXPECT_EQ(out["ping_url"], "https://console.example.com/w/a$(touch pwned)&b=1%20");  // the value itself is exact
  // cron reads an unescaped % as a line break.
  EXPECT_THAT(out["cron_line"].get<std::string>(),
              HasSubstr("then curl -fsS 'https://console.example.com/w/a$(touch pwned)&b=1\\%20'; else"));
  ASSERT_EQ(out["warnings"].size(), 1u);
  EXPECT_THAT(out["warnings"][0].get<std::string>(), StartsWith("the ping URL \"https://console.example.com/w/a$(touch"));
  EXPECT_THAT(out["integration_prompt"].get<std::string>(), HasSubstr("- success (any HTTP GET/POST): curl -fsS " + quoted));

  // The quoted snippet really is one harmless word to a shell.
  testkit::Sandbox box;
  testkit::RunOptions o;
  // printf repeats its format for each argument, so a URL split into several words would print
  // several lines. Output equal to the URL on one line shows that there was one word and that
  // nothing in it was expanded.
  o.args = {"-c", "printf '%s\\n' " + quoted};
  auto r = box.run("/bin/sh", o);
  EXPECT_EQ(r.out, "https://console.example.com/w/a$(touch pwned)&b=1%20\n");
}

TEST_F(WatchdogURLs, WhatIsNotAnHTTPURLIsLeftOut) {
  // Two schemes curl must not be pointed at, and an https URL whose line break would start a
  // second command.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "https://c.example.com/w/a\nrm -rf ~"}) {
    json out = created(bad);
    // The URL is replaced by a literal placeholder, so the snippet keeps its shape and the user
    // sees what to fill in.
    EXPECT_EQ(out["curl_snippet"], "curl -fsS PING_URL") << bad;
    EXPECT_THAT(out["cron_line"].get<std::string>(), HasSubstr("curl -fsS PING_URL/start;")) << bad;
    // A crontab entry ends at the line break, so one inside the line would turn the rest into an
    // entry of its own.
    EXPECT_EQ(out["cron_line"].get<std::string>().find('\n'), std::string::npos) << bad;
    ASSERT_TRUE(out.contains("warnings")) << bad;
    EXPECT_THAT(out["warnings"].back().get<std::string>(), HasSubstr("is not a plain http(s) URL")) << bad;
  }
}

// The longest gap between two runs of a crontab schedule, found by running
// it minute by minute over three weeks from a Sunday: a schedule that does
// not repeat evenly ("*/45") shows its longest gap, not its step.
int64_t longestCronGap(const std::string& line) {
  std::vector<std::string> f = strs::split(line, " ");
  EXPECT_EQ(f.size(), 5u) << line;
  // EXPECT_EQ records the failure but does not stop, so this return keeps the indexing below in
  // range. The 0 would satisfy the caller's limit, but the test has already failed by then.
  if (f.size() != 5) return 0;
  auto matches = [](const std::string& field, int v) {
    if (field == "*") return true;
    if (field.rfind("*/", 0) == 0) return v % std::stoi(field.substr(2)) == 0;
    return v == std::stoi(field);
  };
  int64_t last = -1, longest = 0;
  // Three weeks contain three runs of a weekly schedule, at minutes 0, 10080 and 20160, so even
  // that one shows its gap. A schedule with fewer than two runs would yield 0.
  for (int64_t m = 0; m < 3 * 7 * 24 * 60; ++m) {
    // Minute 0 is Sunday at midnight, which makes weekday 0 agree with cron's numbering.
    int minute = static_cast<int>(m % 60), hour = static_cast<int>(m / 60 % 24), weekday = static_cast<int>(m / 1440 % 7);
    if (!matches(f[0], minute) || !matches(f[1], hour) || !matches(f[4], weekday)) continue;
    // The loop tracks no dates, so a schedule that limits the day of the month or the month could
    // not be judged here.
    EXPECT_TRUE(f[2] == "*" && f[3] == "*") << line;
    if (last >= 0) longest = std::max(longest, (m - last) * 60);
    last = m;
  }
  return longest;
}

// Whatever the period, a job run on the cron line pings before the
// watchdog's deadline: runs are never further apart than period + grace.
// Where even a run every minute is too rare, there is no line, and the
// warnings and the instructions say why.
TEST_F(WatchdogURLs, CronLineRunsTheJobOftenEnough) {
  // Picked around the places where a schedule has to change: 59, 60 and 61 at cron's one-minute
  // limit, 3569, 7199 and 604799 just short of round values, and two weeks, which is longer than a
  // weekly line.
  const int64_t periods[] = {30,   59,   60,    61,    90,    119,   120,       500,       3569,      3600,
                             5400, 7199, 18000, 64800, 82800, 86400, 3 * 86400, 604799,    604800,    1209600};
  for (int64_t grace : {0, 60}) {
    for (int64_t period : periods) {
      console.on("POST", "/api/v1/watchdogs",
                 testkit::json(200, json{{"id", 7}, {"name", "job"}, {"period", period}, {"grace", grace},
                                         {"display_status", "new"}, {"ping_url", "https://c.example.com/w/x"}}
                                        .dump()));
      json out = ok("watchdog_create", {{"name", "job"}, {"period", period}, {"grace", grace}});
      std::string cron = out["cron_line"], prompt = out["integration_prompt"];
      // Labels the failing case, for example "3569+0". It hides the fixture's at(), which this
      // test does not use.
      std::string at = std::to_string(period) + "+" + std::to_string(grace);
      // Of these cases only 30 and 59 with no grace end up here. A period of 30 with a grace of 60
      // allows 90 seconds, so it must get a line.
      if (period + grace < 60) {
        EXPECT_EQ(cron, "") << at;
        ASSERT_TRUE(out.contains("warnings")) << at;
        EXPECT_THAT(out["warnings"].back().get<std::string>(),
                    StartsWith("cron runs a job at most once a minute, which is less often than this watchdog needs "
                               "(it alerts after " + std::to_string(period) + "s of silence), so cron_line is empty"))
            << at;
        EXPECT_THAT(prompt, HasSubstr("\n3. Do not schedule it with cron: cron runs a job at most once a minute, and "
                                      "this watchdog alerts after " + std::to_string(period) + "s of silence."))
            << at;
        EXPECT_THAT(prompt, Not(HasSubstr("curl -fsS https://c.example.com/w/x/start;"))) << at;
        // An empty line has no schedule to measure.
        continue;
      }
      // Everything before the first curl is the five schedule fields.
      std::string schedule = cron.substr(0, cron.find(" curl "));
      // The limit is period plus grace, not the nearest round interval: for 3569 with no grace, an
      // hourly line with its gap of 3600 would already fail.
      EXPECT_LE(longestCronGap(schedule), period + grace) << at << ": " << schedule;
      EXPECT_THAT(prompt, HasSubstr("\n   " + cron + "\n")) << at;
      EXPECT_FALSE(out.contains("warnings")) << at;
    }
  }
}

// A check quotes the command it names so that it reads as one command,
// also when the command quotes its own URL.
TEST_F(WatchdogURLs, ChecksQuoteTheirCommandOnce) {
  // Serves a list with one watchdog that is down and a history with one open outage, then returns
  // the check of each likely cause. With last_ping 0 and the given cause, two explanations apply:
  // never integrated comes first and the outage second, which is why the callers read entries 0
  // and 1.
  auto troubleshoot = [&](const std::string& ping, const char* cause) {
    console.on("GET", "/api/v1/watchdogs",
               testkit::json(200, json::array({json{{"id", 7}, {"name", "job"}, {"period", 3600}, {"grace", 60},
                                                    {"display_status", "down"}, {"last_ping", 0}, {"ping_url", ping}}})
                                      .dump()));
    console.on("GET", "/api/v1/watchdogs/7/history",
               testkit::json(200, json{{"range", "day"}, {"now", kNow}, {"bucket_seconds", 3600},
                                       {"buckets", json::array()}, {"uptime", nullptr},
                                       {"outages", json::array({json{{"start", kNow - 60}, {"ended_at", nullptr},
                                                                     {"cause", cause}, {"duration", 60},
                                                                     {"ongoing", true}}})},
                                       {"has_more", false}, {"next_before", 0}}
                                      .dump()));
    json out = ok("watchdog_troubleshoot", {{"watchdog", "job"}});
    std::vector<std::string> checks;
    for (const json& c : out["likely_causes"]) checks.push_back(c["check"]);
    return checks;
  };
  auto checks = troubleshoot("https://c.example.com/w/x", "down_silent");
  EXPECT_THAT(checks[0], StartsWith("run 'curl -fsS https://c.example.com/w/x' ON the machine that runs the job."));
  EXPECT_THAT(checks[1], HasSubstr("check outbound reachability with 'curl -fsS https://c.example.com/w/x'."));
  // The space makes the URL itself need single quotes, so the sentence switches to backticks
  // around the command.
  checks = troubleshoot("https://c.example.com/w/a b", "down_silent");
  EXPECT_THAT(checks[0], StartsWith("run `curl -fsS 'https://c.example.com/w/a b'` ON the machine that runs the job."));
  EXPECT_THAT(checks[1], HasSubstr("check outbound reachability with `curl -fsS 'https://c.example.com/w/a b'`."));
  // With single quotes and a backtick both inside the command, neither can enclose it, so it goes
  // on a line of its own.
  checks = troubleshoot("https://c.example.com/w/a`b", "down_silent");
  EXPECT_THAT(checks[0], StartsWith("run this command:\n  curl -fsS 'https://c.example.com/w/a`b'\n ON the machine"));
}

// Numbers at the end of their range are shown as numbers, not wrapped
// around: a period past any deadline still alerts after a long time.
TEST_F(WatchdogURLs, PeriodsAtTheEndOfTheRange) {
  // Adding the grace of 60 to this period does not fit into int64_t; a wrapped sum would be
  // negative.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  console.on("GET", "/api/v1/watchdogs",
             testkit::json(200, json::array({json{{"id", 1}, {"name", "forever"}, {"period", kMax}, {"grace", 60},
                                                  {"display_status", "up"}, {"last_ping", 1}, {"ping_url", "/w/x"}}})
                                    .dump()));
  json row = ok("watchdog_list")["watchdogs"][0];
  EXPECT_EQ(row["expected_every"], "106751991167300d15h30m7s");
  // Same text as the period alone: the sum stops at the largest value instead of wrapping.
  EXPECT_EQ(row["alerts_after"], "106751991167300d15h30m7s");
}

}  // namespace
}  // namespace mcpserver::testing
