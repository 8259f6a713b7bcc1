// The signals commands against the Console emulator: the life of a signal
// (open, fold, resolve, reopen, expire, retune, delete), sources, the local
// checks that send nothing, and the exit statuses; then the Console's
// answers the emulator never gives, from a scripted Console.
#include <gmock/gmock.h>

#include <atomic>

#include "cli_fixture.h"
#include "devconsole/seed.h"
#include "devconsole/server.h"
#include "testkit/server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr int64_t T = 1'800'000'000;  // 2027-01-15 08:00:00 UTC

int exitStatus(const errs::Error& e) { return e ? errs::exitCode(e).value_or(1) : 0; }

class SignalsCLI : public CliTest {
protected:
  void SetUp() override {
    CliTest::SetUp();
    devconsole::Account a = devconsole::demoAccount(T);
    a.Clock = T;
    a.Signals = {};
    a.Tokens = {{"hvt_read", {"read"}}, {"hvt_signals", {"signals"}}};
    console_ = std::make_unique<devconsole::Server>(devconsole::Options{"hvt_op", std::move(a), "127.0.0.1:0", false});
    console_->start();
    ::setenv("HALVANE_TOKEN", "hvt_op", 1);
    ::setenv("HALVANE_CONSOLE", console_->baseURL().c_str(), 1);
    clock_ = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_.load())); };
  }
  void at(int64_t t) {
    now_ = t;
    console_->account()->Clock = t;
  }
  // A command that must succeed; its standard output.
  std::string ok(std::vector<std::string> args, const char* stdinText = nullptr) {
    auto r = run(args, stdinText);
    EXPECT_FALSE(r.err) << ::testing::PrintToString(args) << ": " << r.err.message();
    return r.out;
  }
  size_t signalRequests() {
    size_t n = 0;
    for (const auto& r : console_->requests()) n += r.target.rfind("/api/v1/signals", 0) == 0;
    return n;
  }
  std::string idOf(const std::string& key) {
    for (const auto& st : console_->account()->Signals.Signals) {
      if (st.Record.Key == key) return st.Record.ID;
    }
    return "";
  }

  std::unique_ptr<devconsole::Server> console_;
  std::atomic<int64_t> now_{T};
};

TEST_F(SignalsCLI, OpenFoldResolveReopen) {
  EXPECT_EQ(ok({"signals", "send", "disk-full", "-severity", "ERROR", "-ttl", "600", "-title", " /var is full ",
                "-payload", R"({"mount":"/var","used_pct":97})"}),
            "OPENED disk-full [error]: you were notified.\n"
            "auto-resolves 2027-01-15 08:10:00 UTC unless it is reported again (ttl 10m)\n");
  at(T + 10);
  // Flags may come before the key as well.
  EXPECT_EQ(ok({"signals", "send", "-detail", "still full", "disk-full"}),
            "folded into the open signal disk-full: occurrence 2 of this episode, nobody was notified.\n"
            "auto-resolves 2027-01-15 08:10:10 UTC unless it is reported again (ttl 10m)\n");
  EXPECT_EQ(ok({"signals", "resolve", "disk-full"}),
            "resolved disk-full after 2 occurrence(s): you were notified.\n"
            "reporting disk-full again reopens this same record.\n");
  EXPECT_EQ(ok({"signals", "resolve", idOf("disk-full")}),
            "disk-full was already resolved: nothing changed, nobody was notified.\n");
  at(T + 60);
  EXPECT_THAT(ok({"signals", "send", "disk-full"}), StartsWith("REOPENED disk-full (episode 2): you were notified.\n"));

  // The record in full, found by key and by id alike.
  std::string show = ok({"signals", "show", "disk-full"});
  EXPECT_EQ(show, ok({"signals", "show", idOf("disk-full")}));
  EXPECT_EQ(show,
            "disk-full  [error] open\n"
            "  title      /var is full\n"
            "  count      1 in this episode (3 over 2 episode(s))\n"
            "  first seen 2027-01-15 08:01:00 UTC\n"
            "  last seen  2027-01-15 08:01:00 UTC\n"
            "  resolves   2027-01-15 08:11:00 UTC if nothing more is reported (ttl 10m)\n"
            "  detail     still full\n"
            "  payload    {\"mount\":\"/var\",\"used_pct\":97}\n"
            "\n"
            "history (state changes only, newest first):\n"
            "  WHEN (UTC)           CHANGE    EPISODE  COUNT\n"
            "  2027-01-15 08:01:00  reopened  2        1\n"
            "  2027-01-15 08:00:10  resolved  1        2\n"
            "  2027-01-15 08:00:00  opened    1        1\n");
  std::string js = ok({"signals", "show", "-json", "disk-full"});
  EXPECT_THAT(js, StartsWith("{\n  \"signal\": {\n    \"id\": \"" + idOf("disk-full") + "\",\n"));
  EXPECT_THAT(js, HasSubstr("\"payload\": {\n      \"mount\": \"/var\",\n      \"used_pct\": 97\n    },"));
  EXPECT_THAT(js, HasSubstr("\"events\": [\n    {\n      \"ts\": 1800000060,\n      \"kind\": \"reopened\""));

  std::string sent = ok({"signals", "send", "-json", "disk-full"});
  EXPECT_THAT(sent, HasSubstr("\"opened\": false,\n  \"notified\": false\n}\n"));
}

TEST_F(SignalsCLI, ListingsPagesAndStates) {
  EXPECT_EQ(ok({"signals", "list"}), "no signals. Report one: halvanectl signals send <key>\n");
  ok({"signals", "send", "a-1", "-group", "security", "-title", "first"});
  at(T + 120);
  ok({"signals", "send", "b-2", "-severity", "critical"});
  at(T + 240);
  ok({"signals", "send", "c-3"});
  at(T + 300);
  EXPECT_EQ(ok({"signals", "list"}),
            "KEY  SEVERITY  STATE  COUNT  LAST SEEN  GROUP     TITLE\n"
            "c-3  warning   open   1      1m ago     -         -\n"
            "b-2  critical  open   1      3m ago     -         -\n"
            "a-1  warning   open   1      5m ago     security  first\n");
  // The cursor of an older page, and the command that fetches it.
  EXPECT_EQ(ok({"signals", "list", "-limit", "2", "-state", "ALL"}),
            "KEY  SEVERITY  STATE  COUNT  LAST SEEN  GROUP  TITLE\n"
            "c-3  warning   open   1      1m ago     -      -\n"
            "b-2  critical  open   1      3m ago     -      -\n"
            "\n"
            "More: halvanectl signals list -state all -before 1800000120\n");
  EXPECT_EQ(ok({"signals", "list", "-state", "all", "-before", "1800000120"}),
            "KEY  SEVERITY  STATE  COUNT  LAST SEEN  GROUP     TITLE\n"
            "a-1  warning   open   1      5m ago     security  first\n");
  EXPECT_THAT(ok({"signals", "list", "-severity", " Critical "}), HasSubstr("\nb-2 "));
  EXPECT_EQ(ok({"signals", "list", "-group", "security", "-json"}).substr(0, 27), "{\n  \"signals\": [\n    {\n    ");

  // An empty listing says what its filters found, and counts only what
  // they cover: the Console's total is the whole account's.
  EXPECT_EQ(ok({"signals", "list", "-state", "resolved"}), "no resolved signals (3 open). See them: halvanectl signals list\n");
  for (const char* k : {"a-1", "b-2", "c-3"}) ok({"signals", "resolve", k});
  EXPECT_EQ(ok({"signals", "list"}), "no open signals (3 resolved). See them: halvanectl signals list -state all\n");
  struct Empty {
    std::vector<std::string> args;
    const char* out;
  };
  const Empty empties[] = {
      {{"-group", "nosuch"}, "no open signals in group nosuch. See every state: halvanectl signals list -state all -group nosuch\n"},
      {{"-state", "resolved", "-group", "none-such"},
       "no resolved signals in group none-such. See every state: halvanectl signals list -state all -group none-such\n"},
      {{"-severity", "info", "-group", "a b"},
       "no open info signals in group a b. See every state: halvanectl signals list -state all -group 'a b' -severity "
       "info\n"},
      {{"-state", "all", "-group", "nosuch"}, "no signals in group nosuch\n"},
      {{"-state", "resolved", "-before", "1"}, "no resolved signals before cursor 1\n"},
  };
  for (const Empty& e : empties) {
    std::vector<std::string> args = {"signals", "list"};
    args.insert(args.end(), e.args.begin(), e.args.end());
    EXPECT_EQ(ok(args), e.out) << ::testing::PrintToString(e.args);
  }
  EXPECT_EQ(ok({"signals", "list", "-state", "resolved", "-group", "none-such", "-json"}),
            "{\n  \"signals\": [],\n  \"total\": 3\n}\n");
}

TEST_F(SignalsCLI, SilenceResolvesAndRetuningMovesTheDeadline) {
  ok({"signals", "send", "backup-late", "-ttl", "60"});
  at(T + 59);
  EXPECT_THAT(ok({"signals", "list"}), HasSubstr("backup-late"));
  at(T + 60);
  EXPECT_EQ(ok({"signals", "list"}), "no open signals (1 resolved). See them: halvanectl signals list -state all\n");
  std::string show = ok({"signals", "show", "backup-late"});
  EXPECT_THAT(show, HasSubstr("  resolved   2027-01-15 08:01:00 UTC\n"));
  EXPECT_THAT(show, HasSubstr("  2027-01-15 08:01:00  auto_resolved  1"));

  at(T + 100);
  ok({"signals", "send", "backup-late"});
  EXPECT_EQ(ok({"signals", "update", "backup-late", "-ttl", "3600", "-severity", "Error", "-group", "backups"}),
            "updated backup-late: severity error, group backups, ttl 1h\n");
  EXPECT_THAT(ok({"signals", "show", "backup-late"}),
              HasSubstr("  resolves   2027-01-15 09:01:40 UTC if nothing more is reported (ttl 1h)\n"));
  EXPECT_EQ(ok({"signals", "update", "-group", "", "backup-late"}),
            "updated backup-late: severity error, group -, ttl 1h\n");
  auto patch = console_->requests().back();
  EXPECT_EQ(patch.method, "PATCH");
  EXPECT_EQ(patch.body, R"({"group":""})");
  // Retuning told nobody: opened, auto_resolved and reopened are all.
  EXPECT_EQ(console_->account()->Signals.Notices.size(), 3u);
}

TEST_F(SignalsCLI, LocalChecksSendNothing) {
  std::string missing = root_ + "/missing.json";
  std::string arrayFile = root_ + "/array.json";
  writeFile(arrayFile, "[1, 2]");
  struct Case {
    std::vector<std::string> args;
    std::string err;
    const char* stdinText = nullptr;
  };
  auto notUTF8 = [](const std::string& why) {
    return "-payload is not valid UTF-8: " + why + "\n  it is sent exactly as given, so fix or re-encode it as UTF-8";
  };
  auto halfPair = [](const std::string& escape, int at) {
    return "the escape " + escape + " at offset " + std::to_string(at) +
           " is half of a UTF-16 surrogate pair, which is not a character";
  };
  std::vector<Case> cases = {
      {{"signals", "send"},
       "signals send needs a key\n  it names the CONDITION and must be stable: halvanectl signals send sshd-bruteforce-w4"},
      {{"signals", "send", "-title", "x", " "},
       "signals send needs a key (a stable name for the CONDITION, e.g. sshd-bruteforce-w4)"},
      {{"signals", "send", "k", "-severity", " LOUD "}, "unknown -severity \"loud\" (use info, warning, error, critical)"},
      {{"signals", "send", "k", "-ttl", "30"}, "-ttl 30 is out of range (seconds, 60-2592000; 0 uses the console default)"},
      {{"signals", "send", "k", "-payload", "[1,2]"},
       "-payload must be a JSON OBJECT (a name/value map), not an array or a bare value\n"
       "  the Console renders it as name/value rows: -payload '{\"attempts\":412}'"},
      {{"signals", "send", "k", "-payload", "@" + arrayFile},
       "-payload must be a JSON OBJECT (a name/value map), not an array or a bare value\n"
       "  the Console renders it as name/value rows: -payload '{\"attempts\":412}'"},
      {{"signals", "send", "k", "-payload", "{ip: 203.0.113.9,\nport: 22}"},
       "-payload is not valid JSON: {ip: 203.0.113.9, port: 22}\n"
       "  quote it for your shell: -payload '{\"ip\":\"203.0.113.9\"}'"},
      {{"signals", "send", "k", "-payload", "@" + missing},
       "-payload @" + missing + ": open " + missing + ": no such file or directory"},
      {{"signals", "send", "k", "-payload", "-"}, "-payload is empty (omit the flag if there is no payload)", "  \n"},
      {{"signals", "send", "k", "-payload", "-"}, "-payload must be a JSON OBJECT (a name/value map), not an array or a "
                                                   "bare value\n  the Console renders it as name/value rows: -payload "
                                                   "'{\"attempts\":412}'",
       "\"just text\""},
      // The payload is sent as it is given: text that is not UTF-8 would
      // have to be changed on the way.
      {{"signals", "send", "k", "-payload", "{\"a\":\"\xff\"}"},
       notUTF8("byte 0xff at offset 6 is not part of a UTF-8 character")},
      {{"signals", "send", "k", "-payload", "{\"a\":\"\\ud800x\"}"}, notUTF8(halfPair("\\ud800", 6))},
      {{"signals", "send", "k", "-payload", "{\"\\\\\":\"\\ud83d\\ud83d\\ude00\"}"}, notUTF8(halfPair("\\ud83d", 7))},
      {{"signals", "send", "k", "-payload", "{\"a\":\"\\udc00\"}"}, notUTF8(halfPair("\\udc00", 6))},
      {{"signals", "list", "-state", "closed"}, "unknown -state \"closed\" (use open, resolved, all)"},
      {{"signals", "list", "-state", ""}, "unknown -state \"\" (use open, resolved, all)"},
      {{"signals", "list", "-severity", "Loud"}, "unknown -severity \"Loud\" (use info, warning, error, critical)"},
      {{"signals", "show"}, "signals show needs a signal key or id\n  list them: halvanectl signals list"},
      {{"signals", "rm", "a", "b"}, "name one at a time (a, b)"},
      {{"signals", "resolve", " "}, "name a signal by its key or id\n  list them: halvanectl signals list"},
      {{"signals", "update", "k"}, "signals update changed nothing: pass at least one of -group, -severity or -ttl"},
      {{"signals", "update"}, "signals update needs a signal key or id\n  list them: halvanectl signals list"},
      {{"signals", "update", "a", "b", "-ttl", "60"}, "name one signal at a time (a, b)"},
      {{"signals", "update", "k", "-ttl", "0"}, "-ttl 0 is out of range (seconds, 60-2592000)"},
      {{"signals", "update", "k", "-severity", ""}, "unknown -severity \"\" (use info, warning, error, critical)"},
      {{"signals", "source", "add"}, "signals source add needs a source name\n  list them: halvanectl signals sources"},
      {{"signals", "source", "rm", "a", "b"}, "name one at a time (a, b)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    size_t before = signalRequests();
    auto r = run(c.args, c.stdinText);
    EXPECT_EQ(r.err.message(), c.err);
    EXPECT_EQ(exitStatus(r.err), 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(signalRequests(), before);
  }
  // A payload from standard input, trimmed, and a ttl of 0 that sends none.
  ok({"signals", "send", "k", "-ttl", "0", "-payload", "-"}, "\n {\"attempts\": 412}\n");
  EXPECT_EQ(console_->requests().back().body, R"({"key":"k","payload":{"attempts":412}})");
  // Characters beyond the first plane, raw or as an escaped pair, pass.
  ok({"signals", "send", "k", "-payload", "{\"a\":\"\xf0\x9f\x98\x80\",\"b\":\"\\ud83d\\ude00\"}"});
  EXPECT_EQ(console_->requests().back().body, "{\"key\":\"k\",\"payload\":{\"a\":\"\xf0\x9f\x98\x80\",\"b\":\"\xf0\x9f\x98\x80\"}}");
}

TEST_F(SignalsCLI, LookupsAndRefusals) {
  ok({"signals", "send", "k"});
  // A reference that names nothing is an argument error.
  auto r = run({"signals", "show", "nope"});
  EXPECT_EQ(r.err.message(), "no signal with the key or id \"nope\"\n  list them: halvanectl signals list -state all");
  EXPECT_EQ(exitStatus(r.err), 2);
  // An id the Console does not know falls back to the keys.
  r = run({"signals", "show", std::string(32, 'a')});
  EXPECT_EQ(exitStatus(r.err), 2);
  EXPECT_THAT(r.err.message(), StartsWith("no signal with the key or id"));

  // Deletion is for operators: a token is refused, with status 2.
  ::setenv("HALVANE_TOKEN", "hvt_signals", 1);
  r = run({"signals", "rm", "k"});
  EXPECT_EQ(exitStatus(r.err), 2);
  EXPECT_THAT(r.err.message(), HasSubstr("403 forbidden"));
  // Reading does not cover reporting.
  ::setenv("HALVANE_TOKEN", "hvt_read", 1);
  r = run({"signals", "send", "k"});
  EXPECT_EQ(exitStatus(r.err), 2);
  EXPECT_THAT(r.err.message(), HasSubstr("scope_denied"));
  r = run({"signals", "sources"});
  EXPECT_EQ(exitStatus(r.err), 2);
  ::setenv("HALVANE_TOKEN", "hvt_op", 1);
  EXPECT_EQ(ok({"signals", "rm", "k"}), "removed signal k and its history\n");
  EXPECT_EQ(ok({"signals", "list", "-state", "all"}), "no signals. Report one: halvanectl signals send <key>\n");

  // Help is a success that sends nothing.
  size_t before = signalRequests();
  r = run({"signals", "send", "-h"});
  EXPECT_FALSE(r.err);
  EXPECT_THAT(r.err_text, StartsWith("usage: halvanectl signals send <key> [-severity S]"));
  EXPECT_THAT(r.err_text, HasSubstr("CHOOSING A KEY IS THE ONE THING WORTH GETTING RIGHT"));
  EXPECT_THAT(r.err_text, HasSubstr("auto-resolve after this many seconds of silence (60-2592000; 0 = console default)"));
  r = run({"signals", "source", "rm", "-h"});
  EXPECT_FALSE(r.err);
  EXPECT_THAT(r.err_text, StartsWith("usage: halvanectl signals sources [-json]\n"
                                     "       halvanectl signals source add <name> [-json]\n"
                                     "       halvanectl signals source rm <name>\n"));
  EXPECT_EQ(signalRequests(), before);
  // A flag error is the flag set's, with status 1.
  r = run({"signals", "list", "-bogus"});
  EXPECT_EQ(exitStatus(r.err), 1);
}

TEST_F(SignalsCLI, SourcesAreMintedListedAndRevoked) {
  EXPECT_EQ(ok({"signals", "sources"}), "no signal sources. Add one: halvanectl signals source add <name>\n");
  std::string added = ok({"signals", "source", "add", "w4"});
  std::string url = console_->baseURL() + "/ingest/signals/" + console_->account()->Signals.Sources.at(0).Secret;
  EXPECT_EQ(added,
            "created source w4. Report to it with:\n\n"
            "  curl -sS -X POST -H \"X-Severity: error\" -H \"X-Title: <one line>\" \\\n"
            "    -d '{\"detail\":\"whatever you found\"}' \\\n"
            "    " + url + "/<key>\n\n"
            "That URL is the credential: keep it out of public repositories and logs.\n"
            "It can only REPORT. It cannot list, resolve or delete anything.\n");
  EXPECT_EQ(ok({"signals", "sources"}),
            "NAME  LAST USED  REPORT URL (append /<key>)\n"
            "w4    never      " + url + "\n");
  EXPECT_THAT(ok({"signals", "sources", "-json"}), HasSubstr("\"report_url\": \"" + url + "\""));
  EXPECT_EQ(ok({"signals", "source", "rm", "w4"}),
            "revoked source w4: its URL now 404s. Signals it already reported are kept.\n");
  auto r = run({"signals", "source", "rm", "w4"});
  EXPECT_EQ(exitStatus(r.err), 2);
  EXPECT_THAT(r.err.message(), HasSubstr("404 not_found"));
}

// The Console's answers that the emulator never gives.
class SignalsScripted : public CliTest {
protected:
  void SetUp() override {
    CliTest::SetUp();
    ::setenv("HALVANE_TOKEN", "hvt_test", 1);
    ::setenv("HALVANE_CONSOLE", console_.url().c_str(), 1);
  }
  void source(const std::string& url) {
    console_.on("POST", "/api/v1/signals/sources",
                testkit::json(200, R"({"name":"w4","address":"","report_url":")" + url +
                                       R"(","created_at":1800000000,"last_used_at":0})"));
  }
  testkit::Server console_;
};

TEST_F(SignalsScripted, CurlLinesQuoteOrRefuseURLsAShellWouldMisread) {
  source("https://c.test/r/$(touch pwned)");
  auto r = run({"signals", "source", "add", "w4"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_THAT(r.out, HasSubstr("    'https://c.test/r/$(touch pwned)'/<key>\n"));
  for (const char* bad : {"file:///etc/passwd", "-K/etc/passwd", "/ingest/signals/abc", "https://c.test/r\\u001b[2K"}) {
    source(bad);
    r = run({"signals", "source", "add", "w4"});
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_THAT(r.out, StartsWith("created source w4. Its report URL is not a plain http(s) URL, so no command is "
                                  "printed for it:\n  \""));
    EXPECT_THAT(r.out, Not(HasSubstr("curl")));
    EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));
  }
}

// Times far out are written in full, as every other output writes them.
TEST_F(SignalsScripted, TimesPastYear9999AndAtTheEndOf64Bits) {
  std::string id(32, 'a');
  console_.on("GET", "/api/v1/signals/" + id,
              testkit::json(200, R"({"signal":{"id":")" + id + R"(","key":"k","severity":"warning","status":"open",
                  "count":1,"total_count":1,"episode":1,"first_seen":253402300800,"last_seen":9223372036854775807,
                  "opened_at":253402300800,"ttl":60,"resolves_at":9223372036854775807,"created_at":253402300800},
                  "events":[{"ts":253402300800,"kind":"opened","episode":1,"count":1}]})"));
  auto r = run({"signals", "show", id});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_THAT(r.out, HasSubstr("  first seen 10000-01-01 00:00:00 UTC\n"
                               "  last seen  292277026596-12-04 15:30:07 UTC\n"
                               "  resolves   292277026596-12-04 15:30:07 UTC if nothing more is reported (ttl 1m)\n"));
  EXPECT_THAT(r.out, HasSubstr("  10000-01-01 00:00:00  opened"));
}

TEST_F(SignalsScripted, ALookupThatFailsForAnotherReasonSaysSo) {
  std::string id(32, 'f');
  // A Console failure on the id is the answer, not a hint that the key
  // might match: the listing is never asked.
  console_.on("GET", "/api/v1/signals/" + id, testkit::envelope(500, "internal", "database is locked"));
  auto r = run({"signals", "show", id});
  EXPECT_EQ(exitStatus(r.err), 1);
  EXPECT_THAT(r.err.message(), HasSubstr("database is locked"));
  EXPECT_TRUE(console_.requests("GET", "/api/v1/signals").empty());
  console_.on("GET", "/api/v1/signals/" + id, testkit::envelope(401, "unauthorized", "token revoked"));
  r = run({"signals", "resolve", id});
  EXPECT_EQ(exitStatus(r.err), 2);
  EXPECT_THAT(r.err.message(), HasSubstr("token revoked"));
  EXPECT_TRUE(console_.requests("GET", "/api/v1/signals").empty());
}

// A listing filtered by key answers with the signal whose key that is, or
// with nothing: a row with another key (a Console that ignored the filter)
// is not the signal named, and nothing is changed on it.
TEST_F(SignalsScripted, AKeyNamesOnlyTheSignalWithThatKey) {
  auto row = [](const std::string& key, const std::string& id) {
    return R"({"id":")" + id + R"(","key":")" + key + R"(","severity":"warning","status":"open","count":1})";
  };
  console_.on("GET", "/api/v1/signals",
              testkit::json(200, R"({"signals":[)" + row("other-key", "o1") + R"(],"total":1})"));
  console_.fallback(testkit::json(200, "{}"));
  for (std::vector<std::string> args : {std::vector<std::string>{"signals", "rm", "typo-key"},
                                        {"signals", "resolve", "typo-key"},
                                        {"signals", "update", "typo-key", "-ttl", "600"},
                                        {"signals", "show", "typo-key"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = run(args);
    EXPECT_EQ(r.err.message(), "no signal with the key or id \"typo-key\"\n  list them: halvanectl signals list -state all");
    EXPECT_EQ(exitStatus(r.err), 2);
    EXPECT_EQ(r.out, "");
  }
  for (const auto& q : console_.requests()) {
    EXPECT_TRUE(q.method == "GET" && q.target.rfind("/api/v1/signals?", 0) == 0) << q.method << " " << q.target;
  }

  // Among other rows, the one with the key is the one acted on.
  console_.on("GET", "/api/v1/signals",
              testkit::json(200, R"({"signals":[)" + row("other-key", "o1") + "," + row("typo-key", "t2") +
                                     R"(],"total":2})"));
  auto r = run({"signals", "rm", "typo-key"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out, "removed signal typo-key and its history\n");
  EXPECT_EQ(console_.requests("DELETE", "/api/v1/signals/t2").size(), 1u);
  EXPECT_TRUE(console_.requests("DELETE", "/api/v1/signals/o1").empty());
}

}  // namespace
