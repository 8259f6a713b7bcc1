// Signals through the project's client: folding and episodes, who gets
// notified, expiry on the emulator's clock, paging, sources as capability
// URLs, and the scope refusals.
#include <gtest/gtest.h>
#include <httplib.h>

#include <set>

#include "apiclient/client.h"
#include "apiclient/errors.h"
#include "apiclient/signals.h"
#include "ctx/context.h"
#include "devconsole/seed.h"
#include "devconsole/server.h"

namespace devconsole {
namespace {

// Tests write times as offsets from this second, which is also where the emulator's clock starts.
constexpr int64_t T = 1'800'000'000;

class Signals : public ::testing::Test {
protected:
  void SetUp() override {
    Account a = demoAccount(T);
    a.Clock = T;
    a.Signals = {};  // start empty: every record below is the test's own
    // One token for each scope, so the scope tests can show where one ends and the next begins.
    // The operator's token comes from the options and is not limited by a scope.
    a.Tokens = {{"hvt_read", {"read"}}, {"hvt_signals", {"signals"}}, {"hvt_sources", {"signals:sources"}}};
    server = std::make_unique<Server>(Options{"hvt_operator", std::move(a), "127.0.0.1:0", false});
    server->start();
  }

  apiclient::Client client(const std::string& token = "hvt_operator") {
    return apiclient::New(server->baseURL(), token, apiclient::WithoutRetryWait());
  }
  // Stores the client in the fixture, so it outlives this call and the returned API object can go
  // on using it. Holding it by pointer keeps its address fixed while the vector grows.
  apiclient::SignalsAPI api(const std::string& token = "hvt_operator") {
    clients.push_back(std::make_unique<apiclient::Client>(client(token)));
    return apiclient::SignalsAPI(*clients.back());
  }
  void at(int64_t t) { server->account()->Clock = t; }
  // Returns a copy, so a list taken earlier does not change with later reports.
  std::vector<SignalNotice> notices() { return server->account()->Signals.Notices; }

  // An empty severity and a ttl of 0 stand for "not given". A new signal then gets the defaults,
  // and a known one keeps what it has.
  apiclient::SignalReport send(const std::string& key, const std::string& severity = "", int64_t ttl = 0) {
    apiclient::SignalInput in;
    in.Key = key;
    in.Severity = severity;
    in.TTL = ttl;
    return api().SendSignal(cx, in);
  }

  std::unique_ptr<Server> server;
  std::vector<std::unique_ptr<apiclient::Client>> clients;
  ctx::Context cx;
};

TEST_F(Signals, RepeatsFoldAndAResolvedKeyReopensAsANewEpisode) {
  auto first = send("disk-full", "error");
  EXPECT_TRUE(first.Opened);
  EXPECT_TRUE(first.Notified);
  EXPECT_EQ(first.Signal.ID.size(), 32u);
  EXPECT_EQ(first.Signal.Status, "open");
  EXPECT_EQ(first.Signal.TTL, 3600);
  // With no ttl sent, the default of 3600 seconds counts from the report just made.
  EXPECT_EQ(first.Signal.ResolvesAt, T + 3600);
  at(T + 10);
  auto again = send("disk-full");
  EXPECT_FALSE(again.Opened);
  EXPECT_FALSE(again.Notified);
  EXPECT_EQ(again.Signal.ID, first.Signal.ID);
  EXPECT_EQ(again.Signal.Severity, "error");  // an omitted severity keeps the one it has
  // Count covers the current episode and TotalCount the whole life of the key. The repeat makes
  // them 2 and 2 in episode 1; after the reopening below they are 1 and 3 in episode 2.
  EXPECT_EQ(std::make_tuple(again.Signal.Count, again.Signal.TotalCount, again.Signal.Episode), std::make_tuple(2, 2, 1));
  EXPECT_EQ(again.Signal.FirstSeen, T);
  EXPECT_EQ(again.Signal.LastSeen, T + 10);
  EXPECT_EQ(notices().size(), 1u);

  at(T + 20);
  auto resolved = api().ResolveSignal(cx, first.Signal.ID);
  EXPECT_TRUE(resolved.Changed);
  EXPECT_EQ(resolved.Signal.ResolvedAt, T + 20);
  EXPECT_EQ(resolved.Signal.ResolvesAt, 0);
  EXPECT_FALSE(api().ResolveSignal(cx, first.Signal.ID).Changed);  // idempotent, and nobody hears twice
  // One notice for the opening and one for the resolving. The second resolve changed nothing and
  // added none.
  EXPECT_EQ(notices().size(), 2u);

  at(T + 30);
  auto reopened = send("disk-full");
  EXPECT_TRUE(reopened.Opened);
  EXPECT_EQ(std::make_tuple(reopened.Signal.Count, reopened.Signal.TotalCount, reopened.Signal.Episode),
            std::make_tuple(1, 3, 2));
  // FirstSeen belongs to the episode, so reopening moves it from T to T + 30 and clears the
  // resolved time.
  EXPECT_EQ(reopened.Signal.FirstSeen, T + 30);
  EXPECT_EQ(reopened.Signal.ResolvedAt, 0);

  auto d = api().Signal(cx, first.Signal.ID);
  std::vector<std::tuple<int64_t, std::string, int64_t, int64_t>> log;
  // The log comes newest first. The repeat at T + 10 has no entry of its own and shows only as the
  // count of 2 on the resolved event.
  for (const auto& e : d.Events) log.emplace_back(e.TS, e.Kind, e.Episode, e.Count);
  EXPECT_EQ(log, (std::vector<std::tuple<int64_t, std::string, int64_t, int64_t>>{
                     {T + 30, "reopened", 2, 1}, {T + 20, "resolved", 1, 2}, {T, "opened", 1, 1}}));
  std::vector<std::string> told;
  for (const auto& n : notices()) told.push_back(n.Kind);
  // Notices are kept oldest first, the reverse of the event log.
  EXPECT_EQ(told, (std::vector<std::string>{"opened", "resolved", "reopened"}));
}

TEST_F(Signals, RaisingTheSeverityNotifiesNobody) {
  auto s = send("sshd-bruteforce-w4", "warning");
  auto louder = send("sshd-bruteforce-w4", "critical");
  EXPECT_FALSE(louder.Notified);
  EXPECT_EQ(louder.Signal.Severity, "critical");
  // Only the fields set on the patch are changed. It is not a report either, so the count stays at
  // the 2 made by the two sends.
  apiclient::SignalPatch p;
  p.Severity = "error";
  p.Group = "security";
  auto retuned = api().UpdateSignal(cx, s.Signal.ID, p);
  EXPECT_EQ(retuned.Severity, "error");
  EXPECT_EQ(retuned.Group, "security");
  EXPECT_EQ(retuned.Count, 2);
  EXPECT_EQ(retuned.Status, "open");
  EXPECT_EQ(notices().size(), 1u);
  // A present empty group ungroups; an absent one leaves it.
  apiclient::SignalPatch ungroup;
  ungroup.Group = "";
  EXPECT_EQ(api().UpdateSignal(cx, s.Signal.ID, ungroup).Group, "");
  EXPECT_EQ(api().Signal(cx, s.Signal.ID).Events.size(), 1u);  // retuning is not a state change
}

TEST_F(Signals, SilenceResolvesOnTheEmulatorsClock) {
  auto s = send("cron-nightly", "", 60);
  // One second before the 60 second ttl runs out the signal is still open; at T + 60 exactly it is
  // resolved, so the boundary belongs to the resolved side.
  at(T + 59);
  EXPECT_EQ(api().Signal(cx, s.Signal.ID).Signal.Status, "open");
  at(T + 60);
  auto d = api().Signal(cx, s.Signal.ID);
  EXPECT_EQ(d.Signal.Status, "resolved");
  EXPECT_EQ(d.Signal.ResolvedAt, T + 60);
  EXPECT_EQ(d.Signal.ResolvesAt, 0);
  ASSERT_EQ(d.Events.size(), 2u);
  EXPECT_EQ(d.Events[0].Kind, "auto_resolved");
  EXPECT_EQ(d.Events[0].TS, T + 60);
  // Expiry is told to people just as a resolve by hand is, but under its own kind.
  EXPECT_EQ(notices().back().Kind, "auto_resolved");
  EXPECT_TRUE(api().Signals(cx, {.State = "open"}).Signals.empty());

  // A report long after the window reopens; retuning the ttl of an open
  // signal moves when it resolves, counted from its last report.
  at(T + 500);
  auto back = send("cron-nightly");
  EXPECT_TRUE(back.Opened);
  EXPECT_EQ(back.Signal.Episode, 2);
  // This report gave no ttl, so the signal's own 60 seconds still hold: T + 500 + 60.
  EXPECT_EQ(back.Signal.ResolvesAt, T + 560);
  apiclient::SignalPatch p;
  p.TTL = 7200;
  // Counted from the last report at T + 500 and not from the time of the patch, which gives T +
  // 7700.
  EXPECT_EQ(api().UpdateSignal(cx, s.Signal.ID, p).ResolvesAt, T + 500 + 7200);
  at(T + 500 + 7199);
  EXPECT_EQ(api().Signal(cx, s.Signal.ID).Signal.Status, "open");
}

TEST_F(Signals, PagesWalkBackwardsWithoutLosingRunsOfTheSameSecond) {
  // Three seen at T, four at T+1 (more than a page), two at T+2.
  std::set<std::string> all;
  // Makes nine signals with keys such as "k-1-2", the third one sent at T + 1. The keys are
  // collected to compare with what the pages return.
  for (auto [t, n] : std::initializer_list<std::pair<int64_t, int>>{{T, 3}, {T + 1, 4}, {T + 2, 2}}) {
    at(t);
    for (int i = 0; i < n; ++i) all.insert(send("k-" + std::to_string(t - T) + "-" + std::to_string(i)).Signal.Key);
  }
  // A multiset keeps duplicates, so a signal served on two pages is noticed. A plain set would
  // hide it.
  std::multiset<std::string> seen;
  int64_t before = 0;
  int pages = 0;
  do {
    // A limit of 3 is smaller than the run of four at T + 1, while the cursor is a time. This is
    // the case where a page cut inside a second would lose or repeat signals. A cursor of 0 starts
    // at the newest.
    auto page = api().Signals(cx, {.State = "all", .Before = before, .Limit = 3});
    // The total ignores the cursor and the limit, so it is the same on each page.
    EXPECT_EQ(page.Total, 9);
    ASSERT_FALSE(page.Signals.empty());
    for (size_t i = 1; i < page.Signals.size(); ++i) EXPECT_GE(page.Signals[i - 1].LastSeen, page.Signals[i].LastSeen);
    for (const auto& s : page.Signals) seen.insert(s.Key);
    before = page.NextBefore;
    // Nine signals with at least one on each page need nine pages at most. The bound stops a
    // cursor that does not advance from looping for ever.
    ASSERT_LT(++pages, 10);
  } while (before > 0);
  // Equal sets show that nothing was lost; equal sizes in the next check show that nothing came
  // twice.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), all);
  EXPECT_EQ(seen.size(), all.size());
  // Filters: one key, a group, a severity; the total counts every state.
  EXPECT_EQ(api().Signals(cx, {.State = "all", .Key = "k-1-2"}).Signals.size(), 1u);
  EXPECT_TRUE(api().Signals(cx, {.State = "resolved"}).Signals.empty());
  // None of the nine was sent with a severity, so a match on all of them shows that "warning" is
  // the default.
  EXPECT_EQ(api().Signals(cx, {.State = "all", .Severity = "warning"}).Signals.size(), 9u);
}

TEST_F(Signals, SourcesReportThroughTheirURLUntilRevoked) {
  auto admin = api("hvt_sources");
  auto src = admin.CreateSignalSource(cx, "w4");
  EXPECT_EQ(src.Name, "w4");
  EXPECT_EQ(src.CreatedAt, T);
  EXPECT_EQ(src.LastUsedAt, 0);
  ASSERT_EQ(src.ReportURL.rfind(server->baseURL() + "/", 0), 0u) << src.ReportURL;
  // The HTTP client already knows the host and port and wants just the path.
  std::string path = src.ReportURL.substr(server->baseURL().size());

  httplib::Client http("127.0.0.1", server->port());
  // Moves the clock so the time of last use can be told from the creation time T.
  at(T + 5);
  // No bearer token: the URL is the credential.
  auto r = http.Post(path + "/sshd-bruteforce-w4", httplib::Headers{{"X-Severity", "Critical"}, {"X-Title", "SSH brute force"}},
                     R"({"detail":"412 attempts","payload":{"ip":"203.0.113.9"}})", "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto page = api("hvt_read").Signals(cx, {.State = "open", .Key = "sshd-bruteforce-w4"});
  ASSERT_EQ(page.Signals.size(), 1u);
  const auto& s = page.Signals[0];
  // Severity and title come from the headers, detail and payload from the body. "Critical" is
  // stored in lower case, and the body is read as JSON although the request calls it a form.
  EXPECT_EQ(std::make_tuple(s.Source, s.Severity, s.Title, s.Detail, s.Payload.text),
            std::make_tuple("w4", "critical", "SSH brute force", "412 attempts", R"({"ip":"203.0.113.9"})"));
  EXPECT_EQ(admin.SignalSources(cx).at(0).LastUsedAt, T + 5);

  EXPECT_TRUE(errs::is(errs::capture([&] { admin.CreateSignalSource(cx, "w4"); }), apiclient::ErrConflict));
  // A space and a capital letter make the name invalid, which is reported differently from a name
  // already taken.
  EXPECT_TRUE(errs::is(errs::capture([&] { admin.CreateSignalSource(cx, "W 4"); }), apiclient::ErrInvalid));

  admin.DeleteSignalSource(cx, "w4");
  r = http.Post(path + "/sshd-bruteforce-w4", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(admin.SignalSources(cx).empty());
  auto kept = api().Signal(cx, s.ID).Signal;
  // Still 1: the report sent after the deletion was refused and not counted.
  EXPECT_EQ(kept.Count, 1);
  EXPECT_EQ(kept.Source, "");  // kept, no longer naming a source
  EXPECT_TRUE(errs::is(errs::capture([&] { admin.DeleteSignalSource(cx, "w4"); }), apiclient::ErrNotFound));
  // A made-up URL is as absent as a revoked one.
  r = http.Post("/ingest/signals/0123456789abcdef/x", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST_F(Signals, ScopesSplitReadingReportingAndSources) {
  auto s = send("k");
  auto reader = api("hvt_read"), reporter = api("hvt_signals"), sources = api("hvt_sources");
  EXPECT_EQ(reader.Signals(cx, {.State = "all"}).Signals.size(), 1u);
  EXPECT_EQ(reporter.Signal(cx, s.Signal.ID).Signal.Key, "k");
  // A call that must be refused, with the exact list of scopes the refusal has to name.
  struct Refused {
    const char* what;
    std::function<void()> call;
    std::vector<std::string> allowed;
  };
  apiclient::SignalInput in{.Key = "k"};
  std::vector<Refused> cases = {
      {"read cannot report", [&] { reader.SendSignal(cx, in); }, {"signals"}},
      {"read cannot resolve", [&] { reader.ResolveSignal(cx, s.Signal.ID); }, {"signals"}},
      {"read cannot list sources", [&] { reader.SignalSources(cx); }, {"signals:sources"}},
      {"signals cannot mint sources", [&] { reporter.CreateSignalSource(cx, "w4"); }, {"signals:sources"}},
      {"sources cannot read signals", [&] { sources.Signals(cx, {}); }, {"read", "signals"}},
  };
  for (const auto& c : cases) {
    errs::Error e = errs::capture(c.call);
    EXPECT_TRUE(errs::is(e, apiclient::ErrScopeDenied)) << c.what << ": " << e.message();
    // If the error carries no scope list, the empty fallback makes the comparison fail with a
    // readable message. The order of the scopes counts too.
    EXPECT_EQ(apiclient::ScopeDenied(e).value_or(std::vector<std::string>{}), c.allowed) << c.what;
  }
  // No token scope covers deletion, not even signals.
  errs::Error e = errs::capture([&] { reporter.DeleteSignal(cx, s.Signal.ID); });
  EXPECT_TRUE(errs::is(e, apiclient::ErrForbidden)) << e.message();
  // The two errors are kept apart because no other scope would help here. The operator's token can
  // delete, as the next call shows.
  EXPECT_FALSE(errs::is(e, apiclient::ErrScopeDenied));
  api().DeleteSignal(cx, s.Signal.ID);
  EXPECT_TRUE(errs::is(errs::capture([&] { api().Signal(cx, s.Signal.ID); }), apiclient::ErrNotFound));
}

TEST_F(Signals, RefusesWhatTheConsoleRefuses) {
  apiclient::SignalInput bad{.Key = "k"};
  // Building the list runs nothing. The calls are made one by one in the loop below, so the shared
  // input gets its payload only when that case has its turn.
  std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"key with capitals", [&] { send("Disk-Full"); }},
      {"key too long", [&] { send(std::string(65, 'k')); }},
      {"unknown severity", [&] { send("k", "loud"); }},
      {"ttl under a minute", [&] { send("k", "", 30); }},
      {"payload not an object",
       [&] {
         bad.Payload = {"[1,2]"};
         api().SendSignal(cx, bad);
       }},
      {"unknown state", [&] { api().Signals(cx, {.State = "closed"}); }},
      {"ttl over thirty days",
       [&] {
         apiclient::SignalPatch p;
         // Thirty days are 30 * 86400 = 2592000 seconds, and this is one more.
         p.TTL = 2592001;
         // A patch needs a signal to work on, so one is sent first to get its ID.
         api().UpdateSignal(cx, send("k2").Signal.ID, p);
       }},
  };
  for (const auto& [what, call] : cases) {
    errs::Error e = errs::capture(call);
    EXPECT_TRUE(errs::is(e, apiclient::ErrInvalid)) << what << ": " << e.message();
  }
  // The ID has the 32 characters of a real one, so it is refused as unknown and not as malformed.
  EXPECT_TRUE(errs::is(errs::capture([&] { api().ResolveSignal(cx, std::string(32, 'a')); }), apiclient::ErrNotFound));
}

TEST(SignalsDemo, TheDemoAccountHoldsEveryState) {
  Account a = demoAccount(T);
  const SignalBook& b = a.Signals;
  // Reading a missing key adds an empty entry, so a signal gone from the demo account fails the
  // comparisons below instead of crashing.
  std::map<std::string, std::pair<std::string, int64_t>> state;
  for (const auto& st : b.Signals) state[st.Record.Key] = {st.Record.Status, st.Record.Count};
  EXPECT_EQ(state["disk-full-db1"], std::make_pair(std::string("open"), int64_t{3}));
  EXPECT_EQ(state["backup-stale-nas"].first, "resolved");
  EXPECT_EQ(state["sshd-bruteforce-w4"].first, "resolved");
  ASSERT_EQ(b.Sources.size(), 1u);
  EXPECT_GT(b.Sources[0].LastUsedAt, 0);
  // The source's signal closed by itself and says so.
  for (const auto& st : b.Signals) {
    if (st.Record.Key == "sshd-bruteforce-w4") {
      // The book keeps events oldest first, so the latest is at the back; the API returns them the
      // other way round.
      EXPECT_EQ(st.Events.back().Kind, "auto_resolved");
    }
  }
}

}  // namespace
}  // namespace devconsole
