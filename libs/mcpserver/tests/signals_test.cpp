/*
 * Runs the signal tools against a scripted Console. A test first registers canned HTTP replies,
 * then calls a tool through ok or fails, and checks both the tool's answer and the requests that
 * reached the Console. A later reply for the same method and path replaces the earlier one, which
 * lets one test walk through several situations. The recorded requests pile up over a test, so
 * checks that nothing was sent have to stand before the call that does send, and body checks read
 * the newest request.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "strs/strs.h"

namespace mcpserver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The id that signal() gives a record unless a test overrides it. Tests that register replies
// below /api/v1/signals/ build the path from it, so record and path have to agree.
const std::string kID = "0123456789abcdef0123456789abcdef";

// A signal record with the keys the Console always sends.
json signal(const std::string& key, json extra = json::object()) {
  // The times hang on kNow so that the human texts are fixed: first_seen is 600 seconds back and
  // reads "10m ago". resolves_at is last_seen plus ttl, -60 + 3600 = +3540. The count of 3 for the
  // episode and 7 in total differ on purpose of the checks: a summary that mixes them up shows the
  // wrong number.
  json s = {{"id", kID},         {"key", key},           {"severity", "warning"}, {"status", "open"},
            {"count", 3},        {"total_count", 7},     {"episode", 2},          {"first_seen", kNow - 600},
            {"last_seen", kNow - 60}, {"opened_at", kNow - 600}, {"ttl", 3600},   {"resolves_at", kNow + 3540},
            {"created_at", kNow - 86400}};
  // update replaces whole top-level values and adds new keys; it derives nothing. A test that
  // overrides ttl still gets the resolves_at computed for 3600 unless it sets that too.
  s.update(extra);
  return s;
}

// The scripted replies and request checks shared by the signal tests. Because page and detail
// register replies, they have to run before the tool call that reads them.
struct SignalTools : ToolFixture {
  // Answers the signal listing. total is independent of the number of rows, as it counts the
  // account's signals and not the page's, and a next other than 0 tells the tool that older
  // signals exist.
  void page(const json& signals, int64_t total = 9, int64_t next = 0) {
    json p = {{"signals", signals}, {"total", total}};
    if (next) p["next_before"] = next;
    console.on("GET", "/api/v1/signals", testkit::json(200, p.dump()));
  }
  // Answers the lookup by id. The path is taken from the record itself, so a record with an
  // overridden id is found under that id.
  void detail(const json& s, const json& events = json::array()) {
    console.on("GET", "/api/v1/signals/" + s["id"].get<std::string>(),
               testkit::json(200, json{{"signal", s}, {"events", events}}.dump()));
  }
  // Parses the newest body, so a comparison is about values and not about the layout of the text.
  // With no matching request it records a test failure and returns null, which avoids calling
  // back() on an empty list; ASSERT could not be used here because the function returns a value.
  json lastBody(const std::string& method, const std::string& path) {
    auto rs = console.requests(method, path);
    EXPECT_FALSE(rs.empty()) << method << " " << path;
    return rs.empty() ? json() : json::parse(rs.back().body);
  }
};

TEST_F(SignalTools, SendChecksLocallyAndReportsWhatHappened) {
  // The text is the beginning of the expected error, compared with StartsWith, so a case may stop
  // before the advice line, as the last one does.
  struct Refused {
    json args;
    std::string text;
  };
  // An explicit ttl of 0 is refused and not read as "omitted", and 2592001 lies one past the upper
  // limit of 2592000. The unknown severity is quoted back with its leading blank, just as it was
  // passed.
  std::vector<Refused> cases = {
      {{{"key", "  "}}, "signal_send failed: invalid_argument\nkey is required.\nfix: pass a stable identifier"},
      {{{"key", "k"}, {"severity", " LOUD"}},
       "signal_send failed: invalid_argument\nunknown severity \" LOUD\".\nfix: use info, warning, error or critical; "
       "omit it for warning"},
      {{{"key", "k"}, {"ttl", 0}}, "signal_send failed: invalid_argument\nttl 0 is out of range.\nfix: pass the seconds "
                                   "of silence that should auto-resolve the signal, between 60 and 2592000; omit ttl "
                                   "for the Console's default"},
      {{{"key", "k"}, {"ttl", 2592001}}, "signal_send failed: invalid_argument\nttl 2592001 is out of range."},
  };
  for (const auto& c : cases) EXPECT_THAT(fails("signal_send", c.args), StartsWith(c.text)) << c.args.dump();
  // None of the refusals above may have cost a request. This has to stand before the first
  // successful send.
  EXPECT_EQ(console.count(), 0u);

  // Three replies for three sends, handed out in order. The tool's wording depends on them: opened
  // with episode 1 reads "Opened", not opened reads "already open", and opened with episode 3
  // reads "Reopened".
  console.script("POST", "/api/v1/signals",
                 {testkit::json(200, json{{"signal", signal("k", {{"count", 1}, {"episode", 1}})}, {"opened", true},
                                          {"notified", true}}
                                         .dump()),
                  testkit::json(200, json{{"signal", signal("k", {{"count", 4}})}, {"opened", false}, {"notified", false}}
                                         .dump()),
                  testkit::json(200, json{{"signal", signal("k", {{"count", 1}, {"episode", 3}, {"severity", "error"}})},
                                          {"opened", true},
                                          {"notified", true}}
                                         .dump())});
  // Key and title lose their outer blanks and the severity is lower-cased before sending, while
  // the detail keeps its blanks because they may be part of the reported text.
  json out = ok("signal_send", {{"key", " k "}, {"severity", "Warning"}, {"title", " t "}, {"detail", " d "},
                                {"payload", json::object()}});
  // An empty payload object sends none; the detail goes as written.
  EXPECT_EQ(lastBody("POST", "/api/v1/signals"), json({{"key", "k"}, {"severity", "warning"}, {"title", "t"}, {"detail", " d "}}));
  EXPECT_EQ(out["summary"], "Opened signal \"k\" (severity warning). The account was notified.");
  // No ttl was passed, so the 1h comes from the 3600 in the Console's record.
  EXPECT_EQ(out["next_steps"][2], "If nothing more is reported it auto-resolves after 1h of silence.");
  EXPECT_FALSE(out.contains("warnings"));
  EXPECT_EQ(out["signal"]["first_seen_human"], "10m ago");
  EXPECT_EQ(out["signal"]["resolves_at"], kNow + 3540);

  // 60 is the lowest ttl accepted. No severity is given, and the body below shows that none is
  // sent, although the answered record carries "warning".
  out = ok("signal_send", {{"key", "k"}, {"ttl", 60}, {"payload", {{"ip", "203.0.113.9"}, {"attempts", 412}}}});
  EXPECT_EQ(lastBody("POST", "/api/v1/signals"),
            json({{"key", "k"}, {"ttl", 60}, {"payload", {{"attempts", 412}, {"ip", "203.0.113.9"}}}}));
  // With opened false the occurrence number is the record's count, here 4. With notified false a
  // warning is added, where the first send, which did notify, had none.
  EXPECT_EQ(out["opened"], false);
  EXPECT_EQ(out["summary"],
            "Signal \"k\" was already open, so this became occurrence 4 of the current episode. Nobody was notified.");
  EXPECT_THAT(out["warnings"][0].get<std::string>(), StartsWith("this occurrence notified nobody"));

  // The call names no severity, so the "error" in the summary can come only from the Console's
  // record.
  out = ok("signal_send", {{"key", "k"}});
  EXPECT_EQ(out["summary"], "Reopened signal \"k\" (episode 3, severity error). The account was notified.");
}

TEST_F(SignalTools, ListNormalisesItsFiltersAndPreviewsPayloads) {
  // 150 characters of two bytes make 300, and "kk=" brings the preview to 303 bytes, well over the
  // length at which it is cut.
  std::string longText;
  for (int i = 0; i < 150; ++i) longText += "é";  // two bytes each; after "kk=" byte 200 falls inside one
  // Each row takes another way through the preview: more keys than fit, short scalars, an overlong
  // text, an array, an empty object, and control characters. "many" is critical and "long" is
  // error, which are the 2 the summary counts at error or critical severity; the other four rows
  // keep the helper's "warning".
  page(json::array(
           {signal("many", {{"severity", "critical"},
                            {"payload", {{"zeta", 1}, {"b_bool", true}, {"c_null", nullptr}, {"a_big", 1000000},
                                         {"d_small", 0.00001}, {"e_nested", {{"x", json::array({1, "y"})}}}}}}),
            signal("flat", {{"id", "f"}, {"payload", {{"n", 123456}, {"f", -0.25}, {"s", "a b"}}}}),
            signal("long", {{"id", "l"}, {"severity", "error"}, {"payload", {{"kk", longText}}}}),
            signal("array", {{"id", "a"}, {"payload", json::array({1, 2})}}),
            signal("empty", {{"id", "e"}, {"payload", json::object()}}),
            signal("lines", {{"id", "n"}, {"payload", {{"msg\n", "one\ntwo\r\tthree\x1b[2K\x7f"}}}})}),
       12, kNow - 3600);
  json out = ok("signal_list", {{"state", " ALL "}, {"severity", "Critical"}, {"group", " ops "}, {"limit", 5}});
  // The target holds the query as sent: values trimmed and lower-cased, parameters in alphabetical
  // order. The comparison is on the exact text, so a change of parameter order shows up here.
  EXPECT_EQ(console.requests("GET", "/api/v1/signals").back().target,
            "/api/v1/signals?group=ops&limit=5&severity=critical&state=all");
  // A reference into out: rows and the preview lambda below must not be used once out is assigned
  // again further down.
  const json& rows = out["signals"];
  // ASSERT, because indexing a const JSON array past its end is undefined. Six rows come back for
  // a limit of 5: the limit is passed on to the Console, and the tool shows what it answers.
  ASSERT_EQ(rows.size(), 6u);
  // value() supplies "(none)" for a row without a preview, so such a row gives a readable mismatch
  // and not an exception.
  auto preview = [&](size_t i) { return rows[i].value("payload_preview", "(none)"); };
  // Keys come in sorted order and the first four are shown; e_nested and zeta are the "+2 more".
  // Numbers use the short form, so 1000000 becomes 1e+06, while 123456 in the next row still has
  // few enough digits to stay in full.
  EXPECT_EQ(preview(0), "a_big=1e+06 b_bool=true c_null=null d_small=1e-05 (+2 more)");
  EXPECT_EQ(preview(1), "f=-0.25 n=123456 s=a b");
  std::string cut = preview(2);
  // Cutting at a fixed byte would split a two-byte character. 3 + 2 * 98 = 199 bytes fit, and one
  // more character would end at byte 201, so the cut falls back to 199.
  EXPECT_TRUE(strs::isValidUTF8(cut));
  EXPECT_THAT(cut, ::testing::EndsWith("é..."));
  EXPECT_EQ(cut.size(), 199u + 3u);  // "kk=" and 98 whole characters, then "..."
  // An array payload and an empty object give no preview key at all, not an empty string.
  for (size_t i : {3u, 4u}) EXPECT_FALSE(rows[i].contains("payload_preview")) << rows[i].dump();
  // One line: breaks and control characters show as their escapes.
  EXPECT_EQ(preview(5), "msg\\n=one\\ntwo\\r\\tthree\\x1b[2K\\x7f");
  // The Console's total is the account's, so a listing filtered by more
  // than its state does not set it beside its own count.
  EXPECT_EQ(out["summary"], "6 critical signal(s) in group \"ops\", 2 at error or critical severity.");
  // Follows from the next_before that page() was given; without it there would be no older page to
  // warn about.
  EXPECT_EQ(out["more"], true);
  EXPECT_THAT(out["warnings"][0].get<std::string>(), StartsWith("older signals exist beyond this page"));

  EXPECT_EQ(fails("signal_list", {{"state", "closed"}}),
            "signal_list failed: invalid_argument\nunknown state \"closed\".\nfix: use open, resolved or all");
  // No rows but a total of 5: the account has signals, just none in the state asked for.
  page(json::array(), 5);
  out = ok("signal_list");
  // Without arguments the tool asks for open signals and sends no limit. Filtered by state alone,
  // the listing may show the account's total beside it, hence "(5 in every state)".
  EXPECT_EQ(console.requests("GET", "/api/v1/signals").back().target, "/api/v1/signals?state=open");
  EXPECT_EQ(out["summary"], "No open signals (5 in every state).");
  EXPECT_EQ(out["signals"], json::array());
  // One empty listing: the filters passed, the account's total as answered, and the exact summary
  // and advice expected.
  struct Empty {
    json args;
    int64_t total;
    const char* summary;
    const char* step;
  };
  // The advice depends on why the list is empty. With state the only filter, none resolved out of
  // 5 means that the 5 are open, and a total of 0 means there are no signals. With a group or
  // severity, the total proves nothing about the filter, so the advice is to widen the state, or,
  // where the state is "all" already, to drop the other filters.
  const Empty empties[] = {
      {{{"state", "resolved"}}, 5, "No resolved signals (5 in every state).",
       "Every signal this account holds is open: call signal_list to see them."},
      {{{"state", "resolved"}}, 0, "This account has no signals.",
       "Call signal_send with a key naming a condition to report the first one."},
      {{{"state", "resolved"}, {"group", "storage"}}, 4, "No resolved signals in group \"storage\".",
       "To include every state, call signal_list with state \"all\" and the same group and severity."},
      {{{"severity", "info"}}, 4, "No open info signals.",
       "To include every state, call signal_list with state \"all\" and the same group and severity."},
      {{{"state", "all"}, {"group", "storage"}}, 4, "No signals in group \"storage\".",
       "Call signal_list without group or severity to see the account's other signals."},
  };
  for (const Empty& e : empties) {
    page(json::array(), e.total);
    out = ok("signal_list", e.args);
    EXPECT_EQ(out["summary"], e.summary) << e.args.dump();
    EXPECT_EQ(out["next_steps"], json::array({e.step})) << e.args.dump();
    // The total stays in the answer as a number even where the summary does not mention it.
    EXPECT_EQ(out["total"], e.total);
  }
}

// A reference is looked up as a key in the listing first. A match leads to a second request by the
// record's id, which brings the history; without a match the text itself is tried as an id.
TEST_F(SignalTools, StatusFindsTheKeyFirstThenTheID) {
  json s = signal("disk-full", {{"payload", {{"mount", "/var"}}}, {"group", "storage"}});
  page(json::array({s}));
  detail(s, json::array({{{"ts", kNow - 600}, {"kind", "reopened"}, {"episode", 2}, {"count", 1}},
                         {{"ts", kNow - 7200}, {"kind", "auto_resolved"}, {"episode", 1}, {"count", 5}}}));
  json out = ok("signal_status", {{"signal", " disk-full "}});
  // state=all matters here: without it a resolved signal could not be found by its key.
  EXPECT_EQ(console.requests("GET", "/api/v1/signals").back().target, "/api/v1/signals?key=disk-full&limit=2&state=all");
  EXPECT_EQ(out["payload"], json({{"mount", "/var"}}));
  // The Console's ts and kind are passed on as "when" and "change", with a readable age added:
  // 7200 seconds become "2h ago". The events keep the Console's order.
  EXPECT_EQ(out["history"][1], json({{"when", kNow - 7200}, {"when_human", "2h ago"}, {"change", "auto_resolved"},
                                     {"episode", 1}, {"count", 5}}));
  EXPECT_EQ(out["summary"],
            "Signal \"disk-full\" is OPEN at warning severity: 3 occurrence(s) in episode 2, first seen 10m ago.");
  EXPECT_EQ(out["next_steps"][1], "Left alone it auto-resolves 1h after the last report (ttl 1h).");

  // Not a key: the id.
  page(json::array());
  // A resolved signal has nothing left to wait for, so its resolves_at of 0 must be left out of
  // the view and not shown as a time in 1970.
  detail(signal("x", {{"status", "resolved"}, {"resolves_at", 0}}));
  out = ok("signal_status", {{"signal", kID}});
  // A resolved signal is summed up over its whole life with total_count, 7, where the open one
  // above reported the 3 of its current episode.
  EXPECT_EQ(out["summary"], "Signal \"x\" is RESOLVED. It saw 7 occurrence(s) over 2 episode(s).");
  EXPECT_FALSE(out["signal"].contains("resolves_at"));
  EXPECT_EQ(out["history"], json::array());
}

// The listing stays empty, so each case is decided by the reply to the lookup by id.
TEST_F(SignalTools, ALookupFailureIsAnArgumentErrorOnlyWhenNothingMatches) {
  page(json::array());
  struct Case {
    testkit::Reply reply;
    std::string want;
  };
  // The first three replies mean "no such signal": a 404, a 400 for text that is no id, and a 200
  // whose record has an empty id. The other three say nothing about whether the signal exists, so
  // they must keep their own error class; calling them "no signal" would send the user looking for
  // a typing mistake.
  std::vector<Case> cases = {
      {testkit::envelope(404, "not_found", "no such signal"),
       "signal_resolve failed: invalid_argument\nno signal with the key or id \"nope\".\nfix: call signal_list with "
       "state \"all\""},
      {testkit::envelope(400, "invalid_request", "bad id"), "signal_resolve failed: invalid_argument\nno signal"},
      {testkit::json(200, R"({"signal":{"id":""},"events":[]})"), "signal_resolve failed: invalid_argument\nno signal"},
      {testkit::envelope(500, "internal", "database is locked"), "signal_resolve failed: console_error\n"},
      {testkit::envelope(401, "unauthorized", "token revoked"), "signal_resolve failed: unauthorized\n"},
      {testkit::envelope(403, "scope_denied", "no", {"read", "signals"}), "signal_resolve failed: scope_denied\n"},
  };
  for (const Case& c : cases) {
    console.on("GET", "/api/v1/signals/nope", c.reply);
    EXPECT_THAT(fails("signal_resolve", {{"signal", "nope"}}), StartsWith(c.want));
  }
  EXPECT_THAT(fails("signal_resolve", {{"signal", " "}}),
              StartsWith("signal_resolve failed: invalid_argument\nsignal is required."));
  // The listing's own failure is classified too.
  console.on("GET", "/api/v1/signals", testkit::envelope(403, "scope_denied", "no", {"read", "signals"}));
  // A refused listing must not pass for an empty one, or the user would be told that the signal
  // does not exist.
  EXPECT_THAT(fails("signal_status", {{"signal", "k"}}), StartsWith("signal_status failed: scope_denied\n"));
  // After the failed lookups above, no resolve request may have gone out for the name.
  EXPECT_TRUE(console.requests("POST", "/api/v1/signals/nope/resolve").empty());
}

// The listing filtered by key may answer a row with another key: that is
// not the signal named, and no tool acts on it.
TEST_F(SignalTools, AKeyNamesOnlyTheSignalWithThatKey) {
  page(json::array({signal("other-key")}));
  console.on("GET", "/api/v1/signals/typo-key", testkit::envelope(404, "not_found", "no such signal"));
  // Any other request would succeed. A tool that acted on the wrong row would therefore return a
  // result and fail this test, and not be stopped by a missing reply.
  console.fallback(testkit::json(200, signal("other-key").dump()));
  // Apart from the key, the arguments are valid, with confirm set and a ttl in range, so that
  // nothing but the lookup can refuse the call.
  for (const auto& [tool, args] : std::vector<std::pair<std::string, json>>{
           {"signal_delete", {{"signal", "typo-key"}, {"confirm", true}}},
           {"signal_resolve", {{"signal", "typo-key"}}},
           {"signal_update", {{"signal", "typo-key"}, {"ttl", 600}}},
           {"signal_status", {{"signal", "typo-key"}}}}) {
    EXPECT_THAT(fails(tool, args),
                StartsWith(tool + " failed: invalid_argument\nno signal with the key or id \"typo-key\"."));
  }
  // Covers the four calls together: they looked things up but changed nothing.
  for (const auto& r : console.requests()) EXPECT_EQ(r.method, "GET") << r.target;
}

TEST_F(SignalTools, UpdateSendsOnlyWhatDiffers) {
  // The current values, which the first update repeats with other case and extra blanks. They have
  // to be normalised before comparing, or " ops " would count as a change.
  json cur = signal("k", {{"group", "ops"}, {"severity", "warning"}, {"ttl", 3600}});
  page(json::array({cur}));
  std::string path = "/api/v1/signals/" + kID;
  console.on("PATCH", path, testkit::json(200, signal("k", {{"severity", "error"}, {"ttl", 7200}}).dump()));
  EXPECT_EQ(fails("signal_update", {{"signal", "k"}, {"severity", "WARNING"}, {"group", " ops "}, {"ttl", 3600}}),
            "signal_update failed: invalid_argument\nnothing to change on signal \"k\": no group, severity or ttl "
            "differing from the current values was given.\nfix: pass at least one of group, severity or ttl with a new "
            "value");
  EXPECT_THAT(fails("signal_update", {{"signal", "k"}, {"ttl", 0}}),
              StartsWith("signal_update failed: invalid_argument\nttl 0 is out of range.\nfix: pass between 60 and "
                         "2592000 seconds; omit ttl to leave it unchanged"));
  EXPECT_THAT(fails("signal_update", {{"signal", "k"}, {"severity", "loud"}}),
              HasSubstr("fix: use info, warning, error or critical; omit severity to leave it unchanged"));
  // The PATCH reply is already registered, so an update sent by mistake would have succeeded; the
  // request log is what proves that none was.
  EXPECT_TRUE(console.requests("PATCH", path).empty());

  // An empty group is a value and not an omission: it differs from "ops", is sent as "" and takes
  // the signal out of its group.
  json out = ok("signal_update", {{"signal", "k"}, {"group", ""}, {"severity", "error"}, {"ttl", 7200}});
  EXPECT_EQ(lastBody("PATCH", path), json({{"group", ""}, {"severity", "error"}, {"ttl", 7200}}));
  EXPECT_EQ(out["summary"], "Updated signal \"k\": removed from group \"ops\", severity warning -> error, ttl 1h -> 2h.");
  EXPECT_EQ(out["next_steps"][0], "It now auto-resolves after 2h of silence.");
  EXPECT_THAT(out["warnings"][0].get<std::string>(), StartsWith("changing the severity of an open signal notifies nobody"));

  // The scripted listing still holds the old record, so this update again starts from group "ops".
  // The PATCH reply names no group, which shows that the "db" in the summary is taken from the
  // arguments.
  out = ok("signal_update", {{"signal", "k"}, {"group", "db"}});
  EXPECT_EQ(lastBody("PATCH", path), json({{"group", "db"}}));
  EXPECT_EQ(out["summary"], "Updated signal \"k\": group \"ops\" -> \"db\".");
  // The warning belongs to a change of severity, and this update made none.
  EXPECT_FALSE(out.contains("warnings"));
}

TEST_F(SignalTools, DeletionsWaitForConfirm) {
  page(json::array({signal("k")}));
  std::string path = "/api/v1/signals/" + kID;
  // Registered before the refusals, so an unconfirmed delete that went out would succeed and
  // appear in the log checked below.
  console.on("DELETE", path, testkit::json(200, "{}"));
  // The refusal describes the signal with its counts, so the lookup comes before the check of
  // confirm and the user sees what is at stake.
  EXPECT_EQ(fails("signal_delete", {{"signal", "k"}, {"confirm", false}}),
            "signal_delete failed: invalid_argument\nconfirm was false, so nothing was deleted. This would permanently "
            "delete signal \"k\" (7 occurrence(s) over 2 episode(s)) and its entire history.\nfix: to CLOSE it instead, "
            "keeping the record and its history, call signal_resolve with signal \"k\". To really delete it, call again "
            "with confirm: true");
  EXPECT_THAT(fails("signal_source_delete", {{"name", "w4"}, {"confirm", false}}),
              StartsWith("signal_source_delete failed: invalid_argument\nconfirm was false, so nothing was revoked. This "
                         "would revoke signal source \"w4\": its reporting URL would start answering 404"));
  EXPECT_EQ(console.requests("DELETE", path).size(), 0u);
  EXPECT_EQ(console.requests("DELETE", "/api/v1/signals/sources/w4").size(), 0u);

  json out = ok("signal_delete", {{"signal", "k"}, {"confirm", true}});
  // The DELETE reply is empty, so this description has to come from the record read before
  // deleting.
  EXPECT_EQ(out["removed"], "signal \"k\" (7 occurrence(s) over 2 episode(s))");
  EXPECT_EQ(out["summary"], "Deleted signal \"k\" (7 occurrence(s) over 2 episode(s)) and its history.");
  console.on("DELETE", "/api/v1/signals/sources/w4", testkit::json(200, "{}"));
  out = ok("signal_source_delete", {{"name", " w4 "}, {"confirm", true}});
  EXPECT_EQ(out["summary"], "Revoked signal source \"w4\". Its reporting URL now answers 404.");
}

TEST_F(SignalTools, SourcesCarryTheirCredentialAndSaySoTruthfully) {
  // A last use of 0 means never used. The address is empty in these records.
  auto source = [](const std::string& url, int64_t used = 0) {
    return json{{"name", "w4"}, {"address", ""}, {"report_url", url}, {"created_at", kNow - 60}, {"last_used_at", used}};
  };
  // The Console may answer a path without a host. The tool puts the Console's own address in
  // front, so that the URL can be used from another machine's command line.
  console.on("POST", "/api/v1/signals/sources", testkit::json(200, source("/ingest/signals/s3cr3t").dump()));
  json out = ok("signal_source_create", {{"name", " w4 "}});
  EXPECT_EQ(lastBody("POST", "/api/v1/signals/sources"), json({{"name", "w4"}}));
  std::string url = console.url() + "/ingest/signals/s3cr3t";
  EXPECT_EQ(out["source"]["report_url"], url);
  EXPECT_EQ(out["source"]["last_used_human"], "never");
  // This URL holds nothing that a shell would treat specially, so it stands without quotes. <key>
  // is left for the user to fill in.
  std::string curl = "curl -sS -X POST -H \"X-Severity: error\" -H \"X-Title: <one line>\" -d "
                     "'{\"detail\":\"what happened\"}' " +
                     url + "/<key>";
  EXPECT_EQ(out["source"]["curl_snippet"], curl);
  EXPECT_EQ(out["next_steps"][1], "Report a condition with: " + curl);
  // The listing hands the URL out again: the warning must not say otherwise.
  EXPECT_EQ(out["warnings"][0],
            "The result above contains a live credential. signal_source_list shows it again to anyone whose token has "
            "the signals:sources scope, and it cannot be rotated: to replace it, call signal_source_delete and mint "
            "another.");
  // The test Console listens on the loopback address, which a reporter on another machine could
  // not reach by this URL.
  EXPECT_THAT(out["warnings"][1].get<std::string>(), StartsWith("the reporting URL resolves to \"127.0.0.1\""));
  EXPECT_EQ(out["summary"],
            "Created signal source \"w4\". Its reporting URL is the credential: anyone holding it can report as \"w4\".");

  // What a shell would misread is quoted, or given no command at all.
  console.on("POST", "/api/v1/signals/sources", testkit::json(200, source("https://c.test/r/x;reboot").dump()));
  // The quotes close before /<key>: the semicolon stays inside them, and the part to be replaced
  // stays outside.
  EXPECT_THAT(ok("signal_source_create", {{"name", "w4"}})["source"]["curl_snippet"].get<std::string>(),
              ::testing::EndsWith(" 'https://c.test/r/x;reboot'/<key>"));
  // A URL with another scheme gets no command. The field stays, as an empty string, and the next
  // step explains why.
  console.on("POST", "/api/v1/signals/sources", testkit::json(200, source("javascript:alert(1)").dump()));
  out = ok("signal_source_create", {{"name", "w4"}});
  EXPECT_EQ(out["source"]["curl_snippet"], "");
  EXPECT_THAT(out["next_steps"][1].get<std::string>(), StartsWith("The Console answered a report_url that is not a plain"));

  // Two sources share one name but not their use: the first reported 5 seconds ago, the second
  // never, so the warning below is about the second.
  console.on("GET", "/api/v1/signals/sources",
             testkit::json(200, json::array({source("https://c.test/a", kNow - 5), source("https://c.test/b")}).dump()));
  out = ok("signal_source_list");
  EXPECT_EQ(out["summary"], "2 signal reporting URLs.");
  EXPECT_EQ(out["sources"][0]["last_used_human"], "5s ago");
  EXPECT_EQ(out["warnings"][1],
            "never reported: w4. Either the URL was never installed, or the machine cannot reach the Console.");
  console.on("GET", "/api/v1/signals/sources", testkit::json(200, "[]"));
  EXPECT_EQ(ok("signal_source_list")["summary"], "This account has no signal reporting URLs.");
  EXPECT_EQ(fails("signal_source_create", {{"name", ""}}),
            "signal_source_create failed: invalid_argument\nname is required.\nfix: pass a label for the reporter, for "
            "example 'w4' or 'edge-fw'; it appears on every signal this source files");
}

TEST_F(SignalTools, DescriptionsEndAsTheTableSays) {
  // The descriptions are read through the protocol, as a client would get them.
  json tools = server().protocol().listTools()["tools"];
  for (const json& t : tools) {
    std::string name = t["name"], d = t["description"];
    if (name == "signal_delete") {
      EXPECT_THAT(d, HasSubstr("You must pass confirm: true."));
      EXPECT_THAT(d, ::testing::EndsWith("so this fails for a server that authenticates with an API token."));
    }
    if (name == "signal_send") {
      EXPECT_THAT(d, HasSubstr("it can page the user's phone"));
    }
    if (name == "signal_resolve") {
      EXPECT_THAT(d, HasSubstr("This is NOT destructive and it takes no confirmation."));
    }
    if (name == "signal_source_create") {
      EXPECT_THAT(d, HasSubstr("THE RESULT CONTAINS THE SECRET"));
      EXPECT_THAT(d, HasSubstr("separate from \"signals\""));
    }
    if (name == "signal_source_list") {
      EXPECT_THAT(d, HasSubstr("THE RESULT CONTAINS LIVE SECRETS"));
      EXPECT_THAT(d, HasSubstr("Plain read does not cover this listing"));
    }
  }
  // No vocabulary goes into these schemas: the handlers check it.
  for (const json& t : tools) {
    // rfind with position 0 tests for the prefix only, so tools of other groups are passed over;
    // uptime_create, for one, refuses an unknown kind at the schema.
    if (t["name"].get<std::string>().rfind("signal", 0) != 0) continue;
    // With an enum, a value like "Warning" or " ALL " could be refused by the schema check before
    // the handler had a chance to trim and lower-case it, and the handler's own advice would never
    // be seen.
    for (const auto& [k, p] : t["inputSchema"]["properties"].items()) EXPECT_FALSE(p.contains("enum")) << t["name"] << k;
  }
}

}  // namespace
}  // namespace mcpserver::testing
