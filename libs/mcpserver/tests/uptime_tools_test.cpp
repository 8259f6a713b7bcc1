// The uptime tools end to end against the emulator: what each sends, its
// view of the monitor, every likely-cause branch and the outage narrative.
#include <gmock/gmock.h>

#include <limits>

#include "emulator_fixture.h"
#include "fixture.h"

namespace mcpserver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Here the emulator keeps the monitors and their probe history between calls. script sets how a
// target behaves, and at moves the clock so that the probes due by then have been made; a change
// of behaviour is thus seen only after the clock has passed a probe.
struct UptimeTools : EmulatorTools {
  // The behaviour holds from the given time until a later entry for the same target takes over.
  // The result and the code are separate: "up" with code 500 is a server that answers, but with an
  // error status. With the default code of 0, an "up" target passes a check for status 200.
  void script(const std::string& target, int64_t from, const char* result, int64_t code = 0) {
    devconsole::TargetBehaviour b;
    b.From = from;
    b.Result = result;
    b.Code = code;
    console->account()->Uptime.script(target, b);
  }
  // Keeps the order of the answer. The tests compare the whole list, so an additional cause fails
  // them just like a missing one.
  std::vector<std::string> causes(const json& status) {
    std::vector<std::string> out;
    for (const json& c : status["likely_causes"]) out.push_back(c["cause"]);
    return out;
  }
};

// The surplus is an argument that has no meaning for the kind or origin chosen. It is dropped
// without an error or a warning.
TEST_F(UptimeTools, CreateFillsDefaultsAndDropsHarmlessSurplus) {
  json list = ok("uptime_list");
  EXPECT_EQ(list["monitors"], json::array());
  EXPECT_EQ(list["summary"], "This account has no uptime monitors.");

  // The daemon is surplus, since the origin defaults to the edge; the body below does not contain
  // it. Kind http and an interval of 60 are filled in as defaults.
  json out = ok("uptime_create", {{"name", " site "}, {"target", "https://www.example.com/"}, {"daemon", "db1"}});
  EXPECT_EQ(lastBody("POST", "/api/v1/uptime/monitors"),
            R"({"name":"site","group":"","kind":"http","origin":"edge","target":"https://www.example.com/","interval":60,"codes":"","headers":[]})");
  // Compared whole, so the view must also leave out what is empty, such as the group and the
  // codes. The next run is creation time plus interval, 1800000000 + 60.
  EXPECT_EQ(out["monitor"], json::parse(R"({"id":1,"name":"site","kind":"http","origin":"edge",
      "target":"https://www.example.com/","interval":60,"interval_human":"1m","state":"unknown","paused":false,
      "next_run_at":1800000060,"next_run_human":"in 1m","status_args":{"monitor":"site"}})"));
  EXPECT_EQ(out["summary"],
            "Created uptime monitor \"site\": it probes http https://www.example.com/ every 1m from the Halvane edge.");
  EXPECT_EQ(out["next_steps"], json({"Wait one interval (1m), then call uptime_status with monitor \"site\" to see the "
                                     "first probe result."}));
  EXPECT_FALSE(out.contains("warnings"));

  // Status codes and header checks belong to http, so for tcp neither key appears in the body,
  // while the daemon is now needed and sent as origin_daemon. 3600 is the longest interval
  // allowed.
  out = ok("uptime_create", {{"name", "db"}, {"kind", "tcp"}, {"target", "db.internal:5432"}, {"origin", "daemon"},
                             {"daemon", "db1"}, {"codes", "200"}, {"headers", json::array({{{"name", "X"}, {"op", "exists"}}})},
                             {"interval_seconds", 3600}});
  EXPECT_EQ(lastBody("POST", "/api/v1/uptime/monitors"),
            R"({"name":"db","group":"","kind":"tcp","origin":"daemon","origin_daemon":"db1","target":"db.internal:5432","interval":3600})");
  // A monitor probed from a daemon depends on that daemon, so a second step is added to the one
  // about waiting.
  EXPECT_EQ(out["next_steps"][1],
            "The probe runs on daemon \"db1\": make sure it is online with host_list, or the monitor stays unknown.");

  // 30 is the shortest interval allowed. The header name is trimmed and the operator trimmed and
  // lower-cased, while the value is sent as given. The private address does not stop the creation:
  // it only brings a warning, because the probes would come from the edge.
  out = ok("uptime_create", {{"name", "lan"}, {"target", "http://192.168.1.10/health"}, {"interval_seconds", 30},
                             {"headers", json::array({{{"name", " Content-Type "}, {"op", " EQUALS "}, {"value", "a/b"}}})}});
  EXPECT_THAT(lastBody("POST", "/api/v1/uptime/monitors"),
              HasSubstr(R"("headers":[{"name":"Content-Type","op":"equals","value":"a/b"}])"));
  ASSERT_EQ(out["warnings"].size(), 1u);
  EXPECT_EQ(out["warnings"][0],
            "the target host \"192.168.1.10\" is loopback or a private address, which the Halvane edge cannot reach. An "
            "edge monitor can only probe public targets; probe from a daemon that can reach it instead.");
}

TEST_F(UptimeTools, ArgumentErrorsComeBeforeAnyChange) {
  // The arguments and the complete error text, advice included, since these are compared with
  // EXPECT_EQ.
  struct Case {
    json args;
    std::string text;
  };
  // 29 and 3601 lie one outside the range of 30 to 3600 at either end. The target "x" is no URL,
  // yet the errors are about the other arguments, so those are checked first.
  for (const Case& c : std::vector<Case>{
           {{{"name", " "}, {"target", "x"}},
            "uptime_create failed: invalid_argument\nname is required.\nfix: pass a short identifier, for example "
            "'api-health'"},
           {{{"name", "a"}, {"target", ""}},
            "uptime_create failed: invalid_argument\ntarget is required.\nfix: pass the URL for an http monitor "
            "(https://example.com/health) or host:port for tcp (db.example.com:5432)"},
           {{{"name", "a"}, {"target", "x"}, {"origin", "daemon"}},
            "uptime_create failed: invalid_argument\norigin is daemon but no daemon was given.\nfix: pass the bare "
            "short name of one of your daemons (the part after the slash in username/daemon); call host_list to see "
            "them"},
           {{{"name", "a"}, {"target", "x"}, {"interval_seconds", 29}},
            "uptime_create failed: invalid_argument\ninterval_seconds 29 is out of range.\nfix: pass how often to "
            "probe, in SECONDS, between 30 and 3600 (omit for 60)"},
           {{{"name", "a"}, {"target", "x"}, {"interval_seconds", 3601}},
            "uptime_create failed: invalid_argument\ninterval_seconds 3601 is out of range.\nfix: pass how often to "
            "probe, in SECONDS, between 30 and 3600 (omit for 60)"},
       }) {
    EXPECT_EQ(fails("uptime_create", c.args), c.text);
  }
  // The schema lists the kinds, so "udp" is refused before the handler runs, and the text does not
  // begin with the tool's name as the handler's errors do.
  EXPECT_THAT(fails("uptime_create", {{"name", "a"}, {"target", "x"}, {"kind", "udp"}}),
              StartsWith("validating \"arguments\""));
  EXPECT_EQ(fails("uptime_status", {{"monitor", " "}}),
            "uptime_status failed: invalid_argument\nmonitor is required.\nfix: pass the monitor's name or numeric id; "
            "call uptime_list to see both");
  // A reference that matches nothing also says that the account is empty, which tells the user
  // that no other spelling would help.
  EXPECT_EQ(fails("uptime_pause", {{"monitor", "x"}}),
            "uptime_pause failed: invalid_argument\nno uptime monitor named or numbered \"x\" in this account.\nthis "
            "account has no uptime monitors at all\nfix: call uptime_list and copy a \"name\" or \"id\" value");
  // Confirms that no failed creation left a monitor behind.
  EXPECT_TRUE(ok("uptime_list")["monitors"].empty());
}

TEST_F(UptimeTools, EveryLikelyCauseBranch) {
  // The clock has not moved since the creation, so no probe can have been made yet.
  ok("uptime_create", {{"name", "fresh"}, {"target", "https://a.example.com/"}});
  json status = ok("uptime_status", {{"monitor", "fresh"}});
  EXPECT_EQ(causes(status), std::vector<std::string>{"No probe has completed yet."});
  EXPECT_EQ(status["likely_causes"][0]["check"], "wait one interval (1m) and call uptime_status again.");
  // -1 stands for "no figure", to be told apart from a true 0%. The summary says "no uptime" in
  // its place.
  EXPECT_EQ(status["uptime_pct"], -1);
  // A dot is a bucket without a sample; no window was given, so the series covers the day.
  EXPECT_EQ(status["buckets"], "........................");
  EXPECT_EQ(status["summary"],
            "Monitor \"fresh\" (http https://a.example.com/ from the Halvane edge) is \"unknown\"; no uptime over the day.");
  EXPECT_EQ(status["next_steps"][1], "Start with: wait one interval (1m) and call uptime_status again.");

  // Four more monitors, each set up for another cause: a wrong status code, an address the edge
  // cannot reach, a daemon that never connects, and a pause.
  ok("uptime_create", {{"name", "down"}, {"target", "https://b.example.com/"}, {"codes", "200"}});
  ok("uptime_create", {{"name", "lan"}, {"kind", "tcp"}, {"target", "[::1]:5432"}});
  ok("uptime_create", {{"name", "away"}, {"target", "http://10.0.0.5/"}, {"origin", "daemon"}, {"daemon", "laptop"}});
  ok("uptime_create", {{"name", "held"}, {"target", "https://c.example.com/"}});
  // The server answers, but with 503, which is not among the monitor's codes. That makes the probe
  // fail without the target being unreachable.
  script("https://b.example.com/", T0, "up", 503);
  // Ten minutes at an interval of 60 seconds give each of the working monitors several samples.
  at(T0 + 600);
  // Paused only after the clock has moved, so that the monitor has a last known state of "up" to
  // report.
  ok("uptime_pause", {{"monitor", "held"}});

  // The target of "fresh" was never scripted, and such a target answers as up.
  status = ok("uptime_status", {{"monitor", "fresh"}, {"window", "hour"}});
  EXPECT_EQ(causes(status), std::vector<std::string>{"No problem detected."});
  EXPECT_EQ(status["likely_causes"][0]["evidence"], "state is \"up\" with a healthy availability series.");
  EXPECT_EQ(status["uptime_pct"], 100);
  // The figure stands both at the top and in the monitor's view, and the two must agree.
  EXPECT_EQ(status["monitor"]["uptime_pct"], 100);
  EXPECT_FALSE(status.contains("last_error"));
  EXPECT_THAT(status["summary"].get<std::string>(), HasSubstr("is \"up\"; 100% uptime over the hour."));

  // The error joins what the server answered with the rule it broke, and the evidence quotes it
  // unchanged.
  status = ok("uptime_status", {{"monitor", "down"}});
  EXPECT_EQ(causes(status), std::vector<std::string>{"The last probe failed."});
  EXPECT_EQ(status["last_error"], "HTTP 503 Service Unavailable: status 503 is not in 200");
  EXPECT_EQ(status["likely_causes"][0]["evidence"],
            "state is down; the prober reported: HTTP 503 Service Unavailable: status 503 is not in 200");

  // An IPv6 loopback written with brackets is still private.
  status = ok("uptime_status", {{"monitor", "lan"}});
  // The failed probe comes first, then the reason that explains it. The outer parentheses are
  // needed because the commas inside the braces would otherwise split the macro's arguments.
  EXPECT_EQ(causes(status), (std::vector<std::string>{"The last probe failed.", "The edge cannot reach this target."}));
  EXPECT_THAT(status["likely_causes"][1]["evidence"].get<std::string>(), StartsWith("the target host \"[::1]\" is"));
  EXPECT_EQ(status["likely_causes"][1]["check"],
            "switch to a daemon that can reach it: uptime_update monitor \"lan\" origin=daemon daemon=<name>.");

  status = ok("uptime_status", {{"monitor", "away"}});
  // Without any sample from the daemon nothing is known about the target, so the cause points to
  // the daemon and not to the target.
  EXPECT_EQ(causes(status), std::vector<std::string>{"The probing daemon has reported no samples."});
  EXPECT_EQ(status["likely_causes"][0]["check"],
            "confirm daemon \"laptop\" is online with host_list; a daemon-origin monitor only records while its daemon "
            "is connected.");
  EXPECT_EQ(status["monitor"]["state"], "offline");

  status = ok("uptime_status", {{"monitor", "held"}});
  // The state field says "paused", while the summary still gives the last known result, "up". The
  // pause is the single cause named, although the samples before it were good.
  EXPECT_EQ(status["monitor"]["state"], "paused");
  EXPECT_THAT(status["summary"].get<std::string>(), HasSubstr(") is \"up\";"));
  EXPECT_EQ(causes(status), std::vector<std::string>{"Probing is suspended: this monitor is paused."});

  json list = ok("uptime_list");
  // "down" and "lan" are the 2 down and "held" is the paused one. "away" is offline, which is not
  // counted as down.
  EXPECT_EQ(list["summary"], "5 uptime monitor(s): 2 down, 1 paused.");
  EXPECT_EQ(list["monitors"][0]["uptime_pct"], 100);
  // A monitor that never answered is at 0%, which the view leaves out.
  EXPECT_FALSE(list["monitors"][1].contains("uptime_pct"));
}

TEST_F(UptimeTools, UpdateSendsOnlyTheDifferences) {
  ok("uptime_create", {{"name", "site"}, {"target", "https://a.example.com/"}, {"codes", "200"}});
  // Adds the reference to a copy of the arguments and expects the refusal for an update without
  // effect. The arguments are printed on failure, because the calls below share this one line.
  auto nothing = [&](const json& args) {
    json a = args;
    a["monitor"] = "site";
    EXPECT_EQ(fails("uptime_update", a),
              "uptime_update failed: invalid_argument\nnothing to change on monitor \"site\": no field differing from "
              "the current values was given.\nfix: pass at least one of name, group, kind, target, origin, daemon, "
              "interval_seconds, codes or headers with a new value")
        << args.dump();
  };
  // Nothing given, the same name, an empty group where there is none, and equal values with blanks
  // around the codes: after normalising, none of them differs from what the monitor has.
  nothing(json::object());
  nothing({{"name", "site"}});
  nothing({{"group", ""}});
  nothing({{"interval_seconds", 60}, {"codes", " 200 "}, {"kind", "http"}});
  // An explicit 0 is an error and not a way of leaving the interval alone.
  EXPECT_THAT(fails("uptime_update", {{"monitor", "site"}, {"interval_seconds", 0}}),
              HasSubstr("interval_seconds 0 is out of range.\nfix: pass a probe interval in SECONDS between 30 and "
                        "3600. Omit interval_seconds to leave it unchanged"));

  // The monitor is named by its id here. Empty values count as given: codes "" removes the status
  // check, and an empty header list is sent as such.
  json out = ok("uptime_update", {{"monitor", "1"}, {"group", "prod"}, {"interval_seconds", 90}, {"headers", json::array()},
                                  {"codes", ""}, {"name", "www"}});
  // lastBody returns the raw text in this fixture, so the order of the fields is compared as well.
  // Kind, target and origin were not given and do not appear.
  EXPECT_EQ(lastBody("PATCH", "/api/v1/uptime/monitors/1"),
            R"({"name":"www","group":"prod","interval":90,"codes":"","headers":[]})");
  // The summary uses the name the monitor had before the update, while the next step has to use
  // the new one, as the old name no longer finds it. 90 seconds read as "1m30s".
  EXPECT_EQ(out["summary"], "Updated monitor \"site\": name \"site\" -> \"www\", filed under group \"prod\", interval "
                            "1m -> 1m30s, codes \"200\" -> \"\", header checks -> 0.");
  EXPECT_EQ(out["next_steps"][0], "Call uptime_status with monitor \"www\" after the next probe to confirm the change.");
  out = ok("uptime_update", {{"monitor", "www"}, {"group", ""}, {"origin", "daemon"}, {"daemon", "db1"}});
  // An empty group removes the monitor from "prod", and the old daemon is shown as "" because an
  // edge monitor has none.
  EXPECT_EQ(out["summary"],
            "Updated monitor \"www\": removed from group \"prod\", origin \"edge\" -> \"daemon\", daemon \"\" -> \"db1\".");
  EXPECT_EQ(out["monitor"]["origin_daemon"], "db1");
  // The Console still judges what the tool passes on.
  EXPECT_THAT(fails("uptime_update", {{"monitor", "www"}, {"daemon", "nope"}}),
              StartsWith("uptime_update failed: invalid_request\n"));
}

TEST_F(UptimeTools, ReferencesPauseResumeAndDelete) {
  // The first monitor gets id 1 but the name "2", and the second gets id 2, so the reference "2"
  // fits both of them.
  ok("uptime_create", {{"name", "2"}, {"target", "https://a.example.com/"}});
  ok("uptime_create", {{"name", "site"}, {"target", "https://b.example.com/"}});
  json out = ok("uptime_pause", {{"monitor", "2"}});
  // The id wins over the name: "2" finds monitor 2, "site", and not the monitor called "2".
  EXPECT_EQ(out["monitor"]["name"], "site");
  EXPECT_EQ(out["summary"], "Paused monitor \"site\". It will not probe or alert until it is resumed.");
  EXPECT_EQ(out["warnings"], json({"a paused monitor probes nothing: if the target goes down while it is paused, you "
                                   "will not be told."}));
  // While paused there is no next run, and the view says "never" where a time would be misleading.
  EXPECT_EQ(out["monitor"]["next_run_human"], "never");
  at(T0 + 100);
  out = ok("uptime_resume", {{"monitor", "site"}});
  EXPECT_EQ(out["summary"], "Resumed monitor \"site\". It probes again every 1m starting now.");
  // The schedule starts anew from the moment of resuming: 100 + 60 = 160. Nothing is caught up for
  // the time of the pause.
  EXPECT_EQ(out["monitor"]["next_run_at"], T0 + 160);

  std::string dry = fails("uptime_delete", {{"monitor", "site"}, {"confirm", false}});
  EXPECT_EQ(dry,
            "uptime_delete failed: invalid_argument\nconfirm was false, so nothing was deleted. This would delete "
            "uptime monitor \"site\" (id 2) and its probe history.\nfix: to stop probing without losing history, call "
            "uptime_pause with monitor \"site\" instead. To really delete it, call again with confirm: true");
  // Both monitors are still there after the refusal, so confirm: false really deleted nothing.
  EXPECT_EQ(ok("uptime_list")["monitors"].size(), 2u);
  out = ok("uptime_delete", {{"monitor", "site"}, {"confirm", true}});
  EXPECT_EQ(out["removed"], "uptime monitor \"site\" (id 2)");
  EXPECT_EQ(out["summary"], "Deleted uptime monitor \"site\" (id 2).");
  EXPECT_EQ(ok("uptime_list")["monitors"].size(), 1u);
}

TEST_F(UptimeTools, OutagesNarrateTheLog) {
  // Probes run every 30 seconds from T0, and an outage can begin or end only at one of them. This
  // decides the times below.
  ok("uptime_create", {{"name", "site"}, {"target", "https://a.example.com/"}, {"interval_seconds", 30}, {"codes", "200"}});
  json out = ok("uptime_outages", {{"monitor", "site"}});
  // An empty log is a good result and gets its own summary and next step, with an empty array
  // rather than a missing one.
  EXPECT_EQ(out["summary"], "\"site\" has recorded no failed checks in the retained window.");
  EXPECT_EQ(out["next_steps"], json({"Nothing to investigate. Call uptime_status if the monitor still looks wrong."}));
  EXPECT_EQ(out["outages"], json::array());

  const std::string t = "https://a.example.com/";
  // An outage runs from its first failed probe to the first good one, not to the moment the target
  // came back. Here the target is back at 370 but the probe at 390 is the first to see it, so the
  // length is 390 - 300 = 90 seconds.
  script(t, T0 + 300, "down");  // 300, 330, 360 fail
  script(t, T0 + 370, "up");    // recovered at 390: 90s, 3 checks, confirmed
  script(t, T0 + 900, "up", 500);
  script(t, T0 + 1000, "up");   // 900..990 fail, recovered at 1020: 120s
  // The first probe to notice this change comes at 2010, which becomes the start of the outage.
  script(t, T0 + 2000, "dns");  // 2010..: one hour and more
  // Exactly one hour after that start, so the outage still in progress reads "1h0m".
  at(T0 + 2010 + 3600);
  out = ok("uptime_outages", {{"monitor", "site"}});
  // The newest outage comes first, so index 0 is the DNS failure and index 2 the first one
  // scripted.
  ASSERT_EQ(out["outages"].size(), 3u);
  EXPECT_EQ(out["outages"][0]["duration"], "1h0m");
  EXPECT_EQ(out["outages"][0]["ongoing"], true);
  // An outage in progress has no end, so the field is left out and not filled with null or 0.
  EXPECT_FALSE(out["outages"][0].contains("ended_at"));
  EXPECT_EQ(out["outages"][1]["duration"], "2m");
  EXPECT_EQ(out["outages"][1]["code"], 500);
  EXPECT_EQ(out["outages"][2]["duration"], "1m30s");
  // T0 + 300 is five minutes past eight. The start is written as a date, while the end is given in
  // unix seconds.
  EXPECT_EQ(out["outages"][2]["started_at"], "2027-01-15T08:05:00Z");
  EXPECT_EQ(out["outages"][2]["ended_at"], T0 + 390);
  EXPECT_EQ(out["total_incidents"], 3);
  // An outage counts as confirmed once it has the threshold's 3 failed checks. The shortest one
  // has exactly 3, so it is included.
  EXPECT_EQ(out["confirmed_incidents"], 3);
  EXPECT_EQ(out["confirm_threshold"], 3);
  EXPECT_EQ(out["summary"], "\"site\" has 3 recorded incident(s): 3 confirmed (alerted), 0 shorter blip(s).");
  EXPECT_FALSE(out.contains("next_before"));

  out = ok("uptime_outages", {{"monitor", "1"}, {"limit", 1}});
  // With a limit of 1 the page ends at the newest outage, and its start becomes the mark from
  // which to go on.
  EXPECT_EQ(out["next_before"], T0 + 2010);
  EXPECT_EQ(out["next_steps"].back(), "Call uptime_outages again with before=1800002010 for older incidents (showing 1).");
  // before excludes the outage that starts at that very time, so the next page holds the two older
  // ones and repeats none.
  out = ok("uptime_outages", {{"monitor", "1"}, {"before", T0 + 2010}});
  EXPECT_EQ(out["outages"].size(), 2u);
  // The totals describe the whole log and do not shrink with the page.
  EXPECT_EQ(out["total_incidents"], 3);
}

TEST_F(UptimeTools, BlipsExplainUptimeWithoutAlerts) {
  ok("uptime_create", {{"name", "site"}, {"target", "https://a.example.com/"}});
  script("https://a.example.com/", T0 + 60, "down");
  // The target is down for a single second, but the probe at T0 + 60 falls into it. The next one
  // at T0 + 120 is good, so the outage lasts 1m.
  script("https://a.example.com/", T0 + 61, "up");  // one failed check
  at(T0 + 600);
  json out = ok("uptime_outages", {{"monitor", "site"}});
  EXPECT_EQ(out["outages"][0]["duration"], "1m");
  // One failed check is below the threshold of 3, so no alert was sent. That is why the next steps
  // explain an uptime below 100% without a notification.
  EXPECT_EQ(out["outages"][0]["confirmed"], false);
  EXPECT_EQ(out["next_steps"],
            json({"Cross-reference an incident by pasting its start (unix seconds) into your metrics query.",
                  "Every incident here was too short to alert, which is why uptime% is below 100% with no "
                  "notification."}));
}

// What a Console can answer that the emulator never does.
struct UptimeScripted : ToolFixture {
  // Answers the monitor listing with one monitor, whose id 4 and key "k4" tie it to the replies of
  // page and samples below. A state of "" is passed on as it is, to see what the tool makes of it.
  void monitor(const std::string& state, const std::string& origin = "edge") {
    console.on("GET", "/api/v1/uptime/monitors",
               testkit::json(200, json::array({json{{"id", 4}, {"name", "site"}, {"kind", "http"}, {"origin", origin},
                                                    {"origin_daemon", origin == "daemon" ? "db1" : ""},
                                                    {"target", "https://x.example.com/"}, {"interval", 60},
                                                    {"enabled", true}, {"paused", false}, {"key", "k4"},
                                                    {"last_run_at", 0}, {"next_run_at", 0}, {"last_state", state},
                                                    {"last_detail", ""}, {"last_latency_ms", 0}, {"state_since", 0},
                                                    {"created_at", 0}}})
                                      .dump()));
  }
  // Answers the availability series. The samples are found by the monitor's key, so "k4" must
  // match the one in monitor().
  void samples(const json& buckets) {
    console.on("GET", "/api/v1/services/uptime",
               testkit::json(200, json{{"window", "day"}, {"buckets", buckets.size()}, {"bucket_seconds", 3600},
                                       {"end", kNow}, {"services", json::array({json{{"target", "k4"}, {"samples", buckets}}})}}
                                      .dump()));
  }
  // The summary and the outages are given separately so that a test can make them contradict each
  // other. has_more follows from nextBefore, with 0 meaning the last page.
  void page(const json& summary, const json& outages, int64_t nextBefore) {
    console.on("GET", "/api/v1/uptime/monitors/4/outages",
               testkit::json(200, json{{"now", kNow}, {"confirm_threshold", 3}, {"summary", summary},
                                       {"outages", outages}, {"has_more", nextBefore > 0},
                                       {"next_before", nextBefore}}
                                      .dump()));
  }
};

// The samples of one bucket, counted by result. With all three at 0 the bucket is empty, which is
// not the same as offline.
json bucket(int64_t up, int64_t down, int64_t offline) {
  return json{{"up", up}, {"down", down}, {"unknown", 0}, {"offline", offline}};
}

// The one cause says what the samples show: a series is healthy only where
// the target answered, whatever the monitor's state.
TEST_F(UptimeScripted, CausesSayWhatTheSamplesShow) {
  // The state and series the Console answers, and the cause and evidence that must follow from
  // them.
  struct Case {
    const char* state;
    const char* origin;
    json buckets;
    const char* cause;
    const char* evidence;
  };
  // In the series "_" is a bucket with only offline samples, "." an empty one and "!" one with
  // failures. An empty state is reported as "unknown". An empty series is explained differently
  // depending on whether the state is "up" or unknown, and one good bucket beside an offline one
  // still counts as healthy.
  const Case cases[] = {
      {"", "edge", json::array({bucket(0, 0, 3), bucket(0, 0, 0), bucket(0, 0, 2)}),
       "The prober was offline for every sample in the window, so nothing was learned about the target.",
       "state is \"unknown\", and every sampled bucket of the availability series (_._) is offline."},
      {"unknown", "daemon", json::array({bucket(0, 0, 4)}),
       "The prober was offline for every sample in the window, so nothing was learned about the target.",
       "state is \"unknown\", and every sampled bucket of the availability series (_) is offline."},
      {"unknown", "edge", json::array({bucket(0, 2, 0), bucket(0, 0, 1)}), "No probe in the window found the target up.",
       "state is \"unknown\", and the availability series (!_) holds down buckets and no up bucket."},
      {"up", "edge", json::array(), "The availability series holds no sample for this window yet.",
       "the availability series is empty while state is \"up\"."},
      {"up", "edge", json::array({bucket(2, 0, 0), bucket(0, 0, 1)}), "No problem detected.",
       "state is \"up\" with a healthy availability series."},
      {"", "edge", json::array(), "No probe has completed yet.", "the availability series is empty and state is unknown."},
  };
  for (const Case& c : cases) {
    monitor(c.state, c.origin);
    samples(c.buckets);
    json out = ok("uptime_status", {{"monitor", "site"}});
    // Exactly one cause is allowed. ASSERT also protects the indexing below.
    ASSERT_EQ(out["likely_causes"].size(), 1u) << c.cause;
    EXPECT_EQ(out["likely_causes"][0]["cause"], c.cause);
    EXPECT_EQ(out["likely_causes"][0]["evidence"], c.evidence);
  }
  // The daemon's own check for a daemon that probed nothing but offline.
  monitor("unknown", "daemon");
  samples(json::array({bucket(0, 0, 4)}));
  EXPECT_EQ(ok("uptime_status", {{"monitor", "site"}})["likely_causes"][0]["check"],
            "confirm daemon \"db1\" is online with host_list; a daemon-origin monitor only records while its daemon is "
            "connected.");
}

// A summary that counts less than the page lists is not the log's; the
// page's incidents are shown, the totals are left out, and the warning
// says why. Start times far out are written in full.
TEST_F(UptimeScripted, OutagesWhoseSummaryDisagreesWithThePage) {
  monitor("down");
  // The starts are the first second of the year 10000 and the largest 64-bit value, to take the
  // date formatting past four-digit years. The second incident ends before it starts; the outage
  // list shows it all the same.
  json incidents = json::array(
      {json{{"start", 253402300800}, {"ended_at", nullptr}, {"duration", 60}, {"checks", 1}, {"confirmed", false},
            {"ongoing", true}},
       json{{"start", std::numeric_limits<int64_t>::max()}, {"ended_at", 5}, {"duration", 4}, {"checks", 3},
            {"confirmed", true}, {"ongoing", false}}});
  // A log of 0 incidents cannot contain a page with 2, so the summary is not to be relied on.
  page(json{{"total", 0}, {"confirmed", 0}, {"failed_checks", 0}, {"downtime", 0}}, incidents, 99);
  json out = ok("uptime_outages", {{"monitor", "site"}});
  EXPECT_EQ(out["outages"][0]["started_at"], "10000-01-01T00:00:00Z");
  EXPECT_EQ(out["outages"][1]["started_at"], "292277026596-12-04T15:30:07Z");
  // The four totals come from the same summary, so they are dropped together and not just the one
  // that is visibly wrong.
  for (const char* key : {"total_incidents", "confirmed_incidents", "failed_checks", "downtime_seconds"}) {
    EXPECT_FALSE(out.contains(key)) << key;
  }
  EXPECT_EQ(out["summary"],
            "\"site\" lists 2 incident(s) on this page: 1 confirmed (alerted), 1 shorter blip(s). The Console's summary "
            "disagrees with this page, so the totals of the whole log are left out.");
  // The mark for the next page does not depend on the summary and is still offered.
  EXPECT_EQ(out["next_steps"].back(), "Call uptime_outages again with before=99 for older incidents (showing 2).");
  ASSERT_EQ(out["warnings"].size(), 1u);
  EXPECT_THAT(out["warnings"][0].get<std::string>(),
              StartsWith("the Console's summary counts 0 incident(s), 0 of them confirmed, but this page alone lists 2 "
                         "(1 confirmed)."));

  // A summary that covers the page is the log's, page or no page.
  page(json{{"total", 9}, {"confirmed", 4}, {"failed_checks", 30}, {"downtime", 900}}, incidents, 99);
  // 9 incidents with 4 confirmed leave room for the page's 2 with 1 confirmed, so the totals are
  // used again. The blips are the difference, 9 - 4 = 5.
  out = ok("uptime_outages", {{"monitor", "site"}});
  EXPECT_EQ(out["total_incidents"], 9);
  EXPECT_EQ(out["downtime_seconds"], 900);
  EXPECT_EQ(out["summary"], "\"site\" has 9 recorded incident(s): 4 confirmed (alerted), 5 shorter blip(s).");
  EXPECT_FALSE(out.contains("warnings"));
}

}  // namespace
}  // namespace mcpserver::testing
