// The uptime commands against the emulator: every message, table, -json
// form and exit status, with argument errors caught before any request.
#include <gmock/gmock.h>

#include <fstream>

#include "cli_fixture.h"
#include "devconsole/server.h"
#include "testkit/server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the uptime commands and checks what they print, what they send and how they exit. The first
// fixture talks to an emulator that keeps an account, so a monitor made by one command is there
// for the next, ids follow the order of creation, and time moves when a test sets it. The second
// talks to a server with fixed replies. In the first, ok wraps run for commands that must succeed
// and refused for those that must fail without a request; a refusal that needs the Console's
// answer is checked through run itself.
constexpr int64_t T0 = 1'800'000'000;

// gtest builds a new fixture for each test, so each starts with an empty monitor list, ids from 1
// and the clock back at T0.
class UptimeCommands : public CliTest {
protected:
  void SetUp() override {
    CliTest::SetUp();
    devconsole::Account a;
    a.Username = "alice";
    // T0 is 2027-01-15 08:00:00 UTC, so an incident at T0 + 600 prints as 08:10:00. Expected times
    // in the tests below are offsets from it.
    a.Clock = T0;
    devconsole::Host db;
    // The tests pass the part after the slash, db1, to -daemon.
    db.Name = "alice/db1";
    db.RemoteAddr = "203.0.113.9:4000";
    a.Hosts = {db};
    // A second token with the read scope alone, for the test where the Console denies a change.
    // The other tests use hvt_test, given to the server below.
    a.Tokens.push_back({"hvt_reader", {"read"}});
    // The account is moved into the server, so from here on it is reached through
    // console_->account() and no longer through a.
    console_ = std::make_unique<devconsole::Server>(devconsole::Options{"hvt_test", std::move(a)});
    console_->start();
    ::setenv("HALVANE_TOKEN", "hvt_test", 1);
    ::setenv("HALVANE_CONSOLE", console_->baseURL().c_str(), 1);
  }

  // A command that must succeed: its standard output.
  std::string ok(std::vector<std::string> args) {
    auto r = run(args);
    // EXPECT rather than ASSERT, because gtest's fatal checks need a function returning void.
    // After a failure the caller still goes on with whatever was printed.
    EXPECT_FALSE(r.err) << ::testing::PrintToString(args) << ": " << r.err.message();
    return r.out;
  }
  // A command that must fail before any request reaches the Console, with
  // exit status status.
  std::string refused(std::vector<std::string> args, int status = 2) {
    // Earlier commands in the same test may have made requests, so the count is compared with its
    // value before this run and not with zero.
    size_t before = console_->requests().size();
    auto r = run(args);
    EXPECT_TRUE(r.err) << ::testing::PrintToString(args);
    // An error that carries no exit status of its own counts as 1. Wrong usage is expected to give
    // 2, the default here.
    EXPECT_EQ(errs::exitCode(r.err).value_or(1), status) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(console_->requests().size(), before) << ::testing::PrintToString(args);
    return r.err.message();
  }
  // Reads the last request of any kind, so call it right after a command whose final request is
  // the one with the body, and not before a first request, when the list is empty.
  std::string lastBody() { return console_->requests().back().body; }
  // Sets the emulator's time outright, so tests need not wait for probes to fall due.
  void at(int64_t t) { console_->account()->Clock = t; }

  std::unique_ptr<devconsole::Server> console_;
};

TEST_F(UptimeCommands, CreateChecksEveryFlagBeforeAsking) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each row breaks one rule. Blanks count as a missing name, and " UDP " is trimmed and
  // lowercased before it is judged, as the message shows. The values 29 and 3601 sit just outside
  // the allowed 30 to 3600.
  const std::vector<Case> cases = {
      {{}, "uptime create needs -name (a short identifier, e.g. api-health)"},
      {{"-name", "  "}, "uptime create needs -name (a short identifier, e.g. api-health)"},
      {{"-name", "x"}, "uptime create needs -target\n  http: https://example.com/health    tcp: db.example.com:5432"},
      {{"-name", "x", "-target", "t", "-kind", " UDP "}, "unknown -kind \"udp\" (use http or tcp)"},
      {{"-name", "x", "-target", "t", "-origin", "cloud"}, "unknown -origin \"cloud\" (use edge or daemon)"},
      {{"-name", "x", "-target", "t", "-origin", "daemon"},
       "-origin daemon needs -daemon <short name>\n  the part after the slash in username/daemon; list them: "
       "halvanectl daemons"},
      {{"-name", "x", "-target", "t", "-daemon", "db1"},
       "-daemon only applies to -origin daemon (an edge probe runs on the Halvane edge)"},
      {{"-name", "x", "-target", "t", "-interval", "29"}, "-interval 29 is out of range (seconds, 30-3600)"},
      {{"-name", "x", "-target", "t", "-interval", "3601"}, "-interval 3601 is out of range (seconds, 30-3600)"},
      {{"-name", "x", "-target", "t:1", "-kind", "tcp", "-codes", "200"},
       "-codes and -header only apply to -kind http (a tcp probe just opens the port)"},
      {{"-name", "x", "-target", "t:1", "-kind", "tcp", "-header", "X:exists"},
       "-codes and -header only apply to -kind http (a tcp probe just opens the port)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"uptime", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // refused also checks the exit status, the empty output and that nothing was sent, so the row
    // needs to hold just the message.
    EXPECT_EQ(refused(args), c.err);
  }
  // Blank codes are no codes, so a tcp monitor takes them.
  EXPECT_EQ(ok({"uptime", "create", "-name", "db", "-kind", "tcp", "-target", "db.example.com:5432", "-codes", " ",
                "-origin", "daemon", "-daemon", "db1", "-interval", "30"}),
            "created monitor db (id 1): probes db.example.com:5432 every 30s from daemon db1\n"
            "first result in up to 30s: halvanectl uptime list\n");
  // A tcp body has no codes or headers keys at all, and origin_daemon appears because the origin
  // is a daemon.
  EXPECT_EQ(lastBody(),
            R"({"name":"db","group":"","kind":"tcp","origin":"daemon","origin_daemon":"db1","target":"db.example.com:5432","interval":30})");
  EXPECT_EQ(ok({"uptime", "create", "-name", "site", "-target", "https://www.example.com/", "-group", "prod"}),
            "created monitor site (id 2): probes https://www.example.com/ every 1m from the edge\n"
            "first result in up to 1m: halvanectl uptime list\n");
  // The defaults are spelled out in the request: kind http, origin edge, interval 60. An http body
  // carries codes and headers even when empty, and an edge probe has no origin_daemon.
  EXPECT_EQ(lastBody(),
            R"({"name":"site","group":"prod","kind":"http","origin":"edge","target":"https://www.example.com/","interval":60,"codes":"","headers":[]})");
}

// The value is split at its first two colons, so "charset=utf-8:x" keeps its own colon. The parts
// are trimmed, the op is lowercased, and whatever follows exists is dropped.
TEST_F(UptimeCommands, HeaderChecksParseAsTyped) {
  ok({"uptime", "create", "-name", "api", "-target", "https://api.example.com/", "-header",
      " Content-Type : EQUALS : application/json; charset=utf-8:x ", "-header", "X-Up:exists:ignored", "-header",
      "Server:contains:nginx"});
  EXPECT_THAT(lastBody(), HasSubstr(R"("headers":[{"name":"Content-Type","op":"equals","value":"application/json; charset=utf-8:x"},{"name":"X-Up","op":"exists"},{"name":"Server","op":"contains","value":"nginx"}])"));
  struct Case {
    std::string value, reason;
  };
  // Blanks count as absent after trimming: " :exists" has no name, and "X:contains: " has no
  // value.
  for (const Case& c : std::vector<Case>{
           {"Content-Type", "want NAME:OP[:VALUE], got \"Content-Type\""},
           {" :exists", "header name is empty in \" :exists\""},
           {"X:like:y", "unknown header op \"like\" (use exists, equals, contains)"},
           {"X:equals", "op \"equals\" needs a value: NAME:equals:VALUE"},
           {"X:contains: ", "op \"contains\" needs a value: NAME:contains:VALUE"},
       }) {
    // A bad header check exits with 1, unlike the usage errors above with 2. The match is on a
    // substring, so text around the reason is left open.
    std::string err = refused({"uptime", "create", "-name", "a", "-target", "https://a/", "-header", c.value}, 1);
    EXPECT_THAT(err, HasSubstr("-header: " + c.reason)) << c.value;
  }
  std::vector<std::string> six = {"uptime", "create", "-name", "a", "-target", "https://a/"};
  // Builds H0 to H5, six checks, one more than the five allowed.
  for (int i = 0; i < 6; ++i) {
    six.push_back("-header");
    six.push_back("H" + std::to_string(i) + ":exists");
  }
  EXPECT_THAT(refused(six, 1), HasSubstr("at most 5 header checks per monitor"));
}

TEST_F(UptimeCommands, ListShowsStateAndPausedAndJSON) {
  EXPECT_EQ(ok({"uptime", "list"}), "no uptime monitors. Create one: halvanectl uptime create -name <name> -target <url>\n");
  // With -json an empty list is still valid JSON, and the hint for people is left out.
  EXPECT_EQ(ok({"uptime", "list", "-json"}), "[]\n");
  ok({"uptime", "create", "-name", "site", "-target", "https://www.example.com/", "-interval", "3600"});
  ok({"uptime", "create", "-name", "db", "-kind", "tcp", "-target", "db:5432", "-interval", "90"});
  // Paused before the clock moves, so db has had no probe when the list is read.
  ok({"uptime", "pause", "db"});
  // One interval of 3600 seconds plus a minute, so site has had a probe due and has a state to
  // show.
  at(T0 + 3660);
  // Paused takes the place of the probe state. Intervals print in their shortest form: 3600 as 1h,
  // 90 as 1m30s.
  EXPECT_EQ(ok({"uptime", "list"}),
            "ID  NAME  KIND  STATE   INTERVAL  TARGET\n"
            "1   site  http  up      1h        https://www.example.com/\n"
            "2   db    tcp   paused  1m30s     db:5432\n");
  std::string json = ok({"uptime", "list", "-json"});
  EXPECT_THAT(json, StartsWith("[\n  {\n    \"id\": 1,\n    \"name\": \"site\",\n"));
  EXPECT_THAT(json, HasSubstr("\"last_state\": \"up\""));
}

// Names that look like numbers make the order matter. The monitor named "2" gets id 1, site gets
// id 2 and the one named "7" gets id 3. So "2" means site by id, while "7" matches no id and falls
// back to the name.
TEST_F(UptimeCommands, ReferencesResolveByIdFirstThenName) {
  ok({"uptime", "create", "-name", "2", "-target", "https://a.example.com/"});
  ok({"uptime", "create", "-name", "site", "-target", "https://b.example.com/"});
  ok({"uptime", "create", "-name", "7", "-target", "https://c.example.com/"});
  EXPECT_EQ(ok({"uptime", "pause", "2"}), "paused monitor site (id 2): it stops probing and alerting, history kept\n");
  EXPECT_EQ(ok({"uptime", "resume", "7"}), "resumed monitor 7 (id 3): next probe within 1m\n");
  // Goes through run and not refused, because the command has to fetch the monitors before it can
  // say that none matches.
  auto nope = run({"uptime", "rm", "nope"});
  EXPECT_EQ(nope.err.message(), "no uptime monitor named or numbered \"nope\"\n  known monitors: 2, site, 7");
  EXPECT_EQ(errs::exitCode(nope.err), 2);
  EXPECT_EQ(ok({"uptime", "rm", "site"}), "removed monitor site (id 2) and its history\n");
  // This is the id of the monitor named "2". Once it and "7" are gone the list is empty, which
  // brings out the other form of the message.
  ok({"uptime", "rm", "1"});
  ok({"uptime", "rm", "7"});
  auto r = run({"uptime", "pause", "x"});
  EXPECT_EQ(r.err.message(), "no uptime monitor named or numbered \"x\"\n  this account has no uptime monitors");
  EXPECT_EQ(errs::exitCode(r.err), 2);
}

// No monitor exists in this test and refused allows no request, so the count of names is checked
// before any lookup.
TEST_F(UptimeCommands, OneMonitorAtATime) {
  EXPECT_EQ(refused({"uptime", "outages"}), "uptime outages needs a monitor name or id\n  list them: halvanectl uptime list");
  EXPECT_EQ(refused({"uptime", "update"}), "uptime update needs a monitor name or id\n  list them: halvanectl uptime list");
  EXPECT_EQ(refused({"uptime", "rm"}), "uptime rm needs a monitor name or id\n  list them: halvanectl uptime list");
  EXPECT_EQ(refused({"uptime", "pause"}), "uptime pause needs a monitor name or id\n  list them: halvanectl uptime list");
  EXPECT_EQ(refused({"uptime", "resume"}), "uptime resume needs a monitor name or id\n  list them: halvanectl uptime list");
  EXPECT_EQ(refused({"uptime", "rm", "a", "b"}), "remove one monitor at a time (a, b)");
  // Words before and after the flags both count.
  EXPECT_EQ(refused({"uptime", "outages", "a", "-limit", "3", "b"}), "name one monitor at a time (a, b)");
  // -json takes no value, so the b after it is a second monitor and not the flag's argument.
  EXPECT_EQ(refused({"uptime", "pause", "a", "-json", "b"}), "name one monitor at a time (a, b)");
}

TEST_F(UptimeCommands, UpdateSendsOnlyWhatTheCommandLineNames) {
  // The group and the header check are there so that the later updates have something to clear.
  ok({"uptime", "create", "-name", "site", "-target", "https://www.example.com/", "-group", "prod", "-header",
      "X:exists"});
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  };
  // These fail before site is even looked up. Unlike create, update quotes a bad kind as typed,
  // leading blank and capital included.
  for (const Case& c : std::vector<Case>{
           {{}, "uptime update changed nothing: pass at least one of -name, -group, -kind, -target, -origin, -daemon, "
                "-interval, -codes, -header or -clear-headers"},
           {{"-name", " "}, "-name cannot be empty (to remove a monitor use: halvanectl uptime rm)"},
           {{"-kind", " Gopher"}, "unknown -kind \" Gopher\" (use http or tcp)"},
           {{"-target", ""}, "-target cannot be empty"},
           {{"-origin", "daemon"},
            "-origin daemon needs -daemon <short name>\n  the part after the slash in username/daemon; list them: "
            "halvanectl daemons"},
           {{"-daemon", ""}, "-daemon cannot be empty (to probe from the edge instead: -origin edge)"},
           {{"-interval", "0"}, "-interval 0 is out of range (seconds, 30-3600)"},
           {{"-header", "Y:exists", "-clear-headers"},
            "-header and -clear-headers contradict each other: pass the checks you want, or clear them all"},
       }) {
    std::vector<std::string> args = {"uptime", "update", "site"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(refused(args), c.err) << ::testing::PrintToString(c.flags);
  }
  // A flag given with an empty value is not the same as a flag left out: "" is sent and clears the
  // field, while a missing flag leaves its key out of the body.
  EXPECT_EQ(ok({"uptime", "update", "site", "-group", "", "-codes", "", "-interval", "120"}),
            "updated monitor site (id 1): probes https://www.example.com/ every 2m from the edge\n");
  // Three flags, three keys. Their order is fixed by the command and not by the command line,
  // where -codes came before -interval.
  EXPECT_EQ(lastBody(), R"({"group":"","interval":120,"codes":""})");
  // -clear-headers takes no value, so the word after it is still read as the monitor. It is sent
  // as an empty list, where leaving out the key would change nothing.
  ok({"uptime", "update", "-clear-headers", "site"});
  EXPECT_EQ(lastBody(), R"({"headers":[]})");
  // The origin is matched without regard to case. The interval of 2m set two updates earlier is
  // still there, since this request doesn't name it.
  EXPECT_EQ(ok({"uptime", "update", "site", "-origin", "DAEMON", "-daemon", "db1"}),
            "updated monitor site (id 1): probes https://www.example.com/ every 2m from daemon db1\n");
  std::string json = ok({"uptime", "update", "site", "-name", "www", "-json"});
  EXPECT_THAT(json, HasSubstr("\"name\": \"www\""));
  // The group was cleared above, and an empty group is left out of the JSON.
  EXPECT_THAT(json, Not(HasSubstr("\"group\"")));
  // The Console's refusal of the change is permanent.
  auto r = run({"uptime", "update", "www", "-target", "not a url"});
  // The command itself refuses just an empty target. Other text goes to the Console, whose 400
  // turns into exit status 2.
  EXPECT_THAT(r.err.message(), HasSubstr("400 invalid_request"));
  EXPECT_EQ(errs::exitCode(r.err), 2);
}

TEST_F(UptimeCommands, OutagesReadTheIncidentLog) {
  ok({"uptime", "create", "-name", "site", "-target", "https://www.example.com/", "-codes", "200"});
  // The clock still stands at the moment of creation, so there are no failures to list yet.
  EXPECT_EQ(ok({"uptime", "outages", "site"}), "site has recorded no failed checks.\n");
  EXPECT_EQ(ok({"uptime", "outages", "1", "-json"}), "[]\n");
  // Scripts how the target answers from a given time until the next entry takes over. A result of
  // "up" with code 500 still fails the check, because the monitor accepts 200 alone.
  auto behave = [&](int64_t from, const char* result, int64_t code) {
    devconsole::TargetBehaviour b;
    b.From = from;
    b.Result = result;
    b.Code = code;
    console_->account()->Uptime.script("https://www.example.com/", b);
  };
  // Probes run every 60 seconds from T0. Those at 120 and 180 see the 500, and the one at 240 sees
  // the 200 scripted from 200 on. The incident therefore lasts from 120 to 240, which is 2m.
  behave(T0 + 120, "up", 500);  // 120, 180: a blip
  behave(T0 + 200, "up", 200);
  behave(T0 + 600, "down", 0);  // 600: a blip still going on
  // Half a minute after the failed probe at 600 and before the next at 660, so the open incident
  // has one check and a duration of 30s.
  at(T0 + 630);
  // Newest first. The totals add up the rows: 1 + 2 failed checks, and 30s + 2m makes 2m30s.
  // Neither run reaches 3 failures in a row, hence two blips.
  EXPECT_EQ(ok({"uptime", "outages", "site"}),
            "START       WHEN (UTC)           DURATION  CHECKS  STATUS         REASON\n"
            "1800000600  2027-01-15 08:10:00  30s       1       blip, ongoing  dial tcp www.example.com:443: connect: "
            "connection refused\n"
            "1800000120  2027-01-15 08:02:00  2m        2       blip           HTTP 500 Internal Server Error: status 500 "
            "is not in 200\n"
            "\n"
            "2 incident(s): 0 confirmed, 2 blip(s); 3 failed checks, 2m30s down in total.\n"
            "No incident reached 3 consecutive failures, so none of them alerted.\n");
  EXPECT_EQ(ok({"uptime", "outages", "site", "-limit", "1"}).substr(0, 5), "START");
  // With a limit of 1 the older incident is left over. The More line continues from the start of
  // the last row shown, 1800000600, which the next command passes to -before.
  EXPECT_THAT(ok({"uptime", "outages", "-limit", "1", "site"}),
              HasSubstr("More: halvanectl uptime outages site -before 1800000600\n"));
  EXPECT_EQ(console_->requests().back().target, "/api/v1/uptime/monitors/1/outages?limit=1");
  std::string older = ok({"uptime", "outages", "site", "-before", "1800000600", "-json"});
  EXPECT_EQ(console_->requests().back().target, "/api/v1/uptime/monitors/1/outages?before=1800000600");
  // -before leaves out the incident that starts at exactly that time, so pages don't overlap. The
  // end is 1800000120 + 120 = 1800000240.
  EXPECT_EQ(older,
            "[\n  {\n    \"start\": 1800000120,\n    \"started_at\": \"2027-01-15T08:02:00Z\",\n    \"ended_at\": "
            "1800000240,\n    \"duration_seconds\": 120,\n    \"failed_checks\": 2,\n    \"confirmed\": false,\n    "
            "\"ongoing\": false,\n    \"detail\": \"HTTP 500 Internal Server Error: status 500 is not in 200\",\n    "
            "\"code\": 500\n  }\n]\n");
}

// Help wins over the missing monitor name, which would otherwise be an error. The text goes to the
// error stream, so standard output stays empty for a script reading it.
TEST_F(UptimeCommands, HelpIsTheUsageTextAndSucceeds) {
  auto r = run({"uptime", "outages", "-h"});
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err_text, StartsWith("usage: halvanectl uptime outages <monitor> [-limit N] [-before UNIX] [-json]\n\n"
                                     "List a monitor's recorded outages, newest first."));
  EXPECT_THAT(r.err_text, HasSubstr("the full records including the failure reason.\n\n  -before int"));
  r = run({"uptime", "resume", "-help"});
  EXPECT_FALSE(r.err);
  // Both pause and resume answer with the same usage text.
  EXPECT_THAT(r.err_text, StartsWith("usage: halvanectl uptime pause|resume <monitor>\n"));
  EXPECT_TRUE(console_->requests().empty());
}

TEST_F(UptimeCommands, RefusalsOfTheConsoleArePermanent) {
  ::setenv("HALVANE_TOKEN", "hvt_reader", 1);
  // Well-formed arguments, so the request is sent and the refusal comes from the Console. SetUp
  // sets the token again for the next test.
  auto r = run({"uptime", "create", "-name", "x", "-target", "https://x.example.com/"});
  EXPECT_THAT(r.err.message(), HasSubstr("403 scope_denied"));
  EXPECT_EQ(errs::exitCode(r.err), 2);
  // Reading is still allowed with this token, and the empty list shows that the denied create left
  // nothing behind.
  EXPECT_EQ(ok({"uptime", "list"}).substr(0, 16), "no uptime monito");
}

// What a Console can answer that the emulator never does.
class UptimeScripted : public CliTest {
protected:
  void SetUp() override {
    CliTest::SetUp();
    ::setenv("HALVANE_TOKEN", "hvt_test", 1);
    ::setenv("HALVANE_CONSOLE", console_.url().c_str(), 1);
    // A command given a monitor's name looks it up in this list first, so the tests here need it
    // before their own route. Id 4 then appears in the paths they script.
    console_.on("GET", "/api/v1/uptime/monitors",
                testkit::json(200, R"([{"id":4,"name":"site","kind":"http","origin":"edge","target":"https://x/",
                                       "interval":60,"enabled":true,"paused":false,"key":"k","last_run_at":0,
                                       "next_run_at":0,"last_state":"up","last_detail":"","last_latency_ms":0,
                                       "state_since":0,"created_at":0}])"));
  }
  testkit::Server console_;
};

TEST_F(UptimeScripted, PauseReportsWhatTheConsoleSays) {
  console_.on("POST", "/api/v1/uptime/monitors/4/pause",
              testkit::json(200, R"({"id":4,"name":"site","interval":60,"paused":false})"));
  // The reply says paused is false, so the output says resumed although the command was pause. The
  // printed state follows the Console's answer and not the verb typed.
  EXPECT_EQ(run({"uptime", "pause", "site"}).out, "resumed monitor site (id 4): next probe within 1m\n");
}

// A summary that counts less than the page lists is not the log's: the
// incidents show, no totals are claimed, and the output says why. Times
// past year 9999 and at the end of 64 bits are written like any other.
TEST_F(UptimeScripted, IncidentsOnThePageShowWithoutTotalsWhenTheSummaryDisagrees) {
  // The summary counts 0 while the page lists 2. The first start is the first second of year 10000
  // and the second is the largest signed 64-bit value, so a date routine limited to four-digit
  // years or one that overflows would show up here.
  console_.on("GET", "/api/v1/uptime/monitors/4/outages",
              testkit::json(200, R"({"now":1800000900,"confirm_threshold":2,
                  "summary":{"total":0,"confirmed":0,"failed_checks":0,"downtime":0},
                  "outages":[{"start":253402300800,"ended_at":null,"duration":120,"checks":2,"confirmed":true,
                              "ongoing":true,"detail":"timeout"},
                             {"start":9223372036854775807,"ended_at":null,"duration":60,"checks":1,"confirmed":false,
                              "ongoing":true}],
                  "has_more":true,"next_before":42})"));
  auto r = run({"uptime", "outages", "site"});
  ASSERT_FALSE(r.err) << r.err.message();
  // The counts in the closing line come from the rows themselves. A row without a detail shows
  // "-", the columns widen to fit the longest time, and the More line stays even though the totals
  // are dropped.
  EXPECT_EQ(r.out,
            "START                WHEN (UTC)                   DURATION  CHECKS  STATUS              REASON\n"
            "253402300800         10000-01-01 00:00:00         2m        2       confirmed, ongoing  timeout\n"
            "9223372036854775807  292277026596-12-04 15:30:07  1m        1       blip, ongoing       -\n"
            "\n"
            "This page lists 2 incident(s): 1 confirmed, 1 blip(s). The Console's summary (0 incident(s), 0 confirmed) "
            "disagrees with it, so no totals are shown.\n"
            "More: halvanectl uptime outages site -before 42\n");
  r = run({"uptime", "outages", "site", "-json"});
  EXPECT_THAT(r.out, HasSubstr("\"started_at\": \"10000-01-01T00:00:00Z\""));
  EXPECT_THAT(r.out, HasSubstr("\"started_at\": \"292277026596-12-04T15:30:07Z\""));
}

// The next page's command line holds the monitor's name as one shell word.
TEST_F(UptimeScripted, TheMoreLineQuotesTheMonitor) {
  // Replaces the answer set in SetUp for this route. The space and the semicolon in the name would
  // each break an unquoted shell command.
  console_.on("GET", "/api/v1/uptime/monitors",
              testkit::json(200, R"([{"id":4,"name":"a b;c","kind":"http","origin":"edge","target":"https://x/",
                                     "interval":60,"enabled":true,"paused":false,"key":"k","last_run_at":0,
                                     "next_run_at":0,"last_state":"up","last_detail":"","last_latency_ms":0,
                                     "state_since":0,"created_at":0}])"));
  // The summary may count more than the page lists, as 3 against 1 here, because has_more says
  // that older incidents remain. Such a summary is accepted and its totals are printed.
  console_.on("GET", "/api/v1/uptime/monitors/4/outages",
              testkit::json(200, R"({"now":1800000900,"confirm_threshold":2,
                  "summary":{"total":3,"confirmed":1,"failed_checks":5,"downtime":300},
                  "outages":[{"start":1800000000,"ended_at":1800000120,"duration":120,"checks":2,"confirmed":true,
                              "ongoing":false}],
                  "has_more":true,"next_before":1800000000})"));
  auto r = run({"uptime", "outages", "a b;c"});
  ASSERT_FALSE(r.err) << r.err.message();
  // Blips are the total less the confirmed, 3 - 1 = 2, and 300 seconds prints as 5m. With one
  // incident confirmed, the sentence saying that none alerted is absent, so the More line follows
  // directly.
  EXPECT_THAT(r.out, HasSubstr("\n3 incident(s): 1 confirmed, 2 blip(s); 5 failed checks, 5m down in total.\n"
                               "More: halvanectl uptime outages 'a b;c' -before 1800000000\n"));
}

}  // namespace
